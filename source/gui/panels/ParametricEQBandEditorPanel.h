#pragma once

#include "gui/kit/PanelControls.h"
#include "gui/kit/qsExpandablePanelHost.h"
#include "gui/kit/qsRandomizableComboBox.h"
#include "gui/kit/qsRandomizableSlider.h"
#include "gui/kit/qsRandomizationControlStrip.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>

class qsRandomizationController;
class qsRandomizationManager;
struct TestAccess;

namespace qs::gui
{

/** The editor of one band of a parametric EQ, opened below the EQ's panel while a band is
    selected: the band's filter type, its frequency, its Q and gain multipliers, and a strip that
    randomises or resets only this band (the owner decides how, through `onRandomize` and
    `onInit`; the intensity plays no part and nothing is crossfaded). The owner re-binds the same
    editor when the selection moves to another band. Its controls carry the band's parameter IDs
    for their locks but no tags: randomisation by tags never reaches them. Message thread. */
class ParametricEQBandEditorPanel : public qs::qsAdvancedPanel,
                                    public qs::qsExpandablePanelHost::ConnectionLineInterface,
                                    public ControlLookup<ParametricEQBandEditorPanel>
{
public:
    explicit ParametricEQBandEditorPanel (qsCustomLookAndFeel& lf);
    ~ParametricEQBandEditorPanel() override;

    /** Binds the four controls to `prefix` + "Type"/"Freq"/"Q"/"Gain" + `band`; a negative band
        leaves them unbound. The title becomes "band " followed by band + 1. */
    void setBandIndex (int band, juce::AudioProcessorValueTreeState& tree, const juce::String& prefix);
    /** Stores the lock map and the controller (the strip takes the controller and its modulation
        manager) and refreshes the controls' lock marks. */
    void setRandomizationSystem (qsRandomizationManager* manager, qsRandomizationController* controller);
    /** The controls' change handlers run the matching `on…Changed` callback when it is set. */
    void setupValueChangeCallbacks();
    /** The strip's randomise runs `onRandomize`, its reset `onInit`. */
    void setupCallbacks();

    void updateSize() override;
    void resized() override;
    void setConnectionLineEndY (int y) override;
    void setOwnerDisabled (bool disabled) override;
    void setOwnerWidth (int width) override;

    /** The control bound to the band's parameter of `suffix` ("Type", "Freq", "Q" or "Gain"; the
        band number follows in the ID). Null for any other suffix. */
    juce::Component* findControl (const juce::String& suffix);

    std::function<void()> onRandomize, onInit;
    std::function<void()> onFrequencyChanged, onQChanged, onGainChanged, onTypeChanged;

private:
    friend struct ::TestAccess;

    juce::AudioProcessorValueTreeState* apvts = nullptr;
    juce::String paramPrefix;
    int bandIndex = -1;
    qsRandomizationManager* randomizationManager = nullptr;
    qsRandomizationController* randomizationController = nullptr;

    qs::qsRandomizationControlStrip controlStrip;
    qsRandomizableComboBox typeCombo;
    qsRandomizableSlider freqSlider, qSlider, gainSlider;

    /** The band's four controls and the parameter suffix each is bound to, said once. */
    struct BandControl
    {
        juce::Component* widget;
        const char* suffix;
    };
    std::array<BandControl, 4> bandControls();
    void refreshLockMarks();

    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> typeAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> freqAttachment, qAttachment, gainAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParametricEQBandEditorPanel)
};

} // namespace qs::gui
