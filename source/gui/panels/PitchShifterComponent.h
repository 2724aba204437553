#pragma once

#include "dsp/pitch/PitchShifter.h"
#include "gui/panels/AdvancedSettingsPanel.h"
#include "gui/panels/EffectPanel.h"
#include "gui/panels/SignalsmithPanel.h"

namespace qs::gui
{

/** The pitch shifter's advanced settings, shown below its panel for the algorithm selected when
    it opened: the octaver's crossfade knob "XFade" (index 0) or the spectral settings form
    (index 1). Both parts are built, bound and registered whatever the algorithm; the one not
    shown is hidden as a whole (the form) or itself (the knob), so global randomisation still
    reaches the hidden form's controls but never a hidden XFade. Its strip randomises and resets
    at once (no crossfade). Built afresh each time it opens. Message thread. */
class PitchShifterAdvancedPanel : public AdvancedSettingsPanel
{
public:
    explicit PitchShifterAdvancedPanel (qsCustomLookAndFeel& lf);
    ~PitchShifterAdvancedPanel() override;

    /** Binds XFade and the form, shows the algorithm's part and titles the panel by it. */
    void setPitchShifter (int algorithm, qs::dsp::PitchShifter* shifter, juce::AudioProcessorValueTreeState& tree);
    /** Records, tags and registration of XFade and the form; the strip's controller. */
    void setRandomizationSystem (qsRandomizationManager* manager, qsRandomizationController* controller) override;

    void updateSize() override;
    void resized() override;

    qs::dsp::PitchShifter* pitchShifter = nullptr;
    int algorithmIndex = 0; // 0 octaver, 1 spectral, anything else neither
    qsRandomizableSlider xfadeKnob;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> xfadeAttachment;
    pitchshift::SignalsmithPanel signalsmithPanel;

    static constexpr const char* xfadeID = "psResampleCrossfadeMs";
};

/** The pitch shifter's panel on the Pre page (fixed "ps" IDs): Pitch, the algorithm, Delay Dry,
    the five octave voices and the dry mix, all shown for both algorithms, and the gear that opens
    the advanced settings of the selected algorithm. Choosing another algorithm while they are
    open (by click, preset or host) replaces them by the new algorithm's; while they are closed
    it opens nothing. Message thread. */
class PitchShifterComponent : public EffectPanel
{
public:
    explicit PitchShifterComponent (qsCustomLookAndFeel& lf);
    ~PitchShifterComponent() override;

    void setPitchShifter (qs::dsp::PitchShifter* shifter, juce::AudioProcessorValueTreeState& tree);

    /** The open advanced panel, or null. */
    PitchShifterAdvancedPanel* advancedPanel() const;

    qs::dsp::PitchShifter* pitchShifter = nullptr;

private:
    friend struct ::TestAccess;

    qsRandomizableSlider pitchKnob;
    qsRandomizableButton delayDryToggle;
    qsRandomizableSlider octMinus2Knob, octMinus1Knob, octBaseKnob, octPlus1Knob, octPlus2Knob, dryKnob;
    qsRandomizableComboBox algorithmSelector;

protected:
    std::unique_ptr<juce::Component> createAdvancedPanel() override;
    void layoutExtras() override;

private:
    void algorithmChanged();
};

} // namespace qs::gui
