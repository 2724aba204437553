#pragma once

#include "gui/kit/PulseTimer.h"
#include "gui/kit/SvgIconButton.h"
#include "gui/kit/qsCustomLookAndFeel.h"
#include "gui/kit/qsDesktopTooltip.h"
#include "gui/kit/qsLevelMeter.h"
#include "gui/kit/qsRandomizableSlider.h"
#include "gui/kit/qsRandomizationControlStrip.h"
#include "gui/kit/qsTextButton.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

class qsRandomizationController;
class qsRandomizationManager;
struct TestAccess;

namespace qs::modulation
{
class qsModulationManager;
}

/** The bar across the top of the editor: input meters and gain, "learn" and "tuner", the global
    modulation knobs with their tempo-sync button, the global randomise / reset strip with "undo"
    and "redo", "save", "load", "settings", "about", the "tooltips" switch, the title and the
    maker's link. It never touches the processor: the editor hands it collaborators and fills its
    callbacks and click handlers. It also keeps the settings the settings panel opens with.
    Message thread only. */
class qsHeader : public juce::Component,
                 private qs::gui::PulseTimer
{
public:
    explicit qsHeader (qsCustomLookAndFeel& lf);
    ~qsHeader() override;

    void setRandomizationController (qsRandomizationController& controller, qsRandomizationManager& manager);
    void setDesktopTooltip (qsDesktopTooltip* tooltip) { desktopTooltip = tooltip; }
    void setModulationManager (qs::modulation::qsModulationManager* manager);
    void setupGlobalModulationAPVTS (juce::AudioProcessorValueTreeState& tree);
    void setDAWContextMenuCallback (std::function<void (const juce::String&, juce::Point<int>)> callback);
    void setInputGainLevelCallbacks (std::function<float()> preGain, std::function<float()> postGain);

    void setParameterArtEnabled (bool on) { parameterArtEnabled = on; }
    void setADAAEnabled (bool on) { adaaEnabled = on; }
    void setLargeIconsEnabled (bool on) { largeIconsEnabled = on; }
    void setDisplaySignalLevels (bool on) { displaySignalLevels = on; }
    void setOversamplingFactor (int order) { oversamplingFactor = order; }
    void setLooperMode (int mode) { looperMode = mode; }

    void setLearnModeActive (bool active) { learningLabel.setVisible (active); }
    void updateGlobalModulationFromManager();
    void updateGlobalRateSliderVisibility();
    juce::Font getQuorvathFont (float height);

    void lookAndFeelChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    static constexpr const char* title = "tolvesca v2";

    // The members the editor wires (the strip's callbacks, the command buttons' click handlers,
    // the input knob's attachment, the settings callbacks, the global knobs' randomisation) are
    // public; the rest belong to the header alone. Declaration order is construction order.
private:
    friend struct ::TestAccess;

    qsCustomLookAndFeel& customLookAndFeel;

public:
    qs::qsRandomizationControlStrip globalRandomizationStrip;
    juce::TextButton undoButton, redoButton, saveButton, loadButton, settingsButton, aboutButton;

private:
    juce::ToggleButton tooltipsToggle;
    juce::HyperlinkButton makerLink;

public:
    qsTextButton tunerButton, learnButton;

private:
    juce::Label learningLabel;

public:
    qs::gui::ValueBoxSlider inputGainSlider;

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> tunerAttachment;

public:
    std::function<void (bool)> onParameterArtChanged;
    std::function<void (bool)> onADAAChanged;
    std::function<void (bool)> onLargeIconsChanged;
    std::function<void (int)> onOversamplingChanged;
    std::function<void (bool)> onDisplaySignalLevelsChanged;
    std::function<void (int)> onLooperModeChanged;

private:
    qsDesktopTooltip* desktopTooltip = nullptr;
    bool parameterArtEnabled = true;
    bool adaaEnabled = true;
    bool largeIconsEnabled = false;
    int oversamplingFactor = 2;
    bool displaySignalLevels = true;
    int looperMode = 1;
    juce::Typeface::Ptr logoTypeface;
    qs::modulation::qsModulationManager* modulationManager = nullptr;
    juce::AudioProcessorValueTreeState* parameterTree = nullptr;

public:
    qsRandomizableSlider globalRateSlider { "Rate" };
    qsRandomizableSlider globalSmoothingSlider { "Smooth" };
    qsRandomizableSlider globalNoteSlider { "Note" };

private:
    qs::gui::SvgIconButton globalTempoSyncButton;
    bool globalTempoSyncEnabled = false;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> globalRateAttachment, globalSmoothingAttachment,
        globalNoteAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> globalTempoSyncAttachment;
    qs::qsLevelMeter preGainMeter, postGainMeter;
    std::function<float()> getPreGainLevel, getPostGainLevel;
    std::function<void (const juce::String&, juce::Point<int>)> dawContextMenuCallback;

    void setupGlobalModulationControls();
    void loadGlobalTempoSyncIcon();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (qsHeader)
};
