#pragma once

#include "gui/kit/KeyFocusRoot.h"
#include "gui/kit/PulseTimer.h"
#include "gui/kit/RandomizableToggleButton.h"
#include "gui/kit/SvgIconButton.h"
#include "gui/kit/qsCustomLookAndFeel.h"
#include "gui/kit/qsRandomizableComboBox.h"
#include "gui/kit/qsRandomizableSlider.h"
#include "gui/kit/qsRandomizationControlStrip.h"
#include "modulation/qsModulationSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class qsRandomizationManager;

namespace qs::modulation
{
class qsModulationManager;
}

namespace qs::gui
{

/** The modulation pop-up of one parameter: its base value (the centre knob), "Base:"/"Mod:"
    texts, a graph of the last 256 modulation values, the LFO and signal-envelope sections with
    their reset/randomise strips, Copy, Paste and Close. Owned by the call-out box that shows it;
    dragging the header band moves the box.

    It edits a working copy of the parameter's modulation record and writes the whole copy
    through the modulation manager at every change (one `setSettings` per action); nothing is
    applied on closing. Each 30 Hz tick takes the stored record over when someone else replaced
    it (a slot switch, a state restore), so a later knob turn never writes an old copy back.

    The LFO and envelope controls carry fixed keys ("MOD_RATE", ...) in the randomisation map:
    a control's lock is shared by the pop-ups of all parameters and saved with the host state.

    Message thread only. The manager, the randomisation map and the parameter tree belong to the
    processor; `unbind` lets go of them. The editor deletes an open pop-up, with its box, when
    it closes. */
class qsModulatorModal : public juce::Component,
                         public qs::gui::PulseTimer
{
public:
    explicit qsModulatorModal (qsCustomLookAndFeel& lookAndFeel);
    ~qsModulatorModal() override;

    /** Binds the pop-up to one parameter (again: rebinds) and starts the 30 Hz tick. */
    void configure (const juce::String& paramID, const juce::String& displayName, qs::modulation::qsModulationManager& modulationManager,
                    qsRandomizationManager& randomizationManager, juce::AudioProcessorValueTreeState& apvts);
    /** Stops the tick, deletes the centre knob's attachment and forgets the three pointers. */
    void unbind();
    /** Takes the look-and-feel's UI scale in force: the scaled size, fonts and text boxes, every
        child laid out again. The editor calls it when its scale changes with the pop-up open. */
    void followUIScale();

    void updateControlsFromSettings();
    void updateSettingsFromControls();
    qs::modulation::qsModulationSettings getCurrentSettings() const { return currentSettings; }
    /** Writes the working copy (when bound) and calls `onSettingsChanged`. */
    void applySettings();

    void updateLfoRateSliderVisibility();
    void updateWaveformSpecificControlsVisibility();
    void updateValueLabels();

    void initSettings();
    void initLfoSettings();
    void initEnvSettings();
    void randomizeSettings();
    void randomizeLfoSettings();
    void randomizeEnvSettings();

    void updateModulationHistory();
    void drawModulationGraph (juce::Graphics& g, juce::Rectangle<int> area);

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void parentHierarchyChanged() override {}
    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override { return keyFocus.createTraverser(); }

    static constexpr int historySize = 256;
    /** The pop-up's size at scale 1.0. */
    static constexpr float baseWidth = 580.0f, baseHeight = 452.0f;

    std::function<void()> onSettingsChanged;
    std::function<void()> onClose;

    qsCustomLookAndFeel& lookAndFeel;
    juce::String paramID;
    juce::String displayName;
    qs::modulation::qsModulationManager* modulationManager = nullptr;
    qsRandomizationManager* randomizationManager = nullptr;
    juce::AudioProcessorValueTreeState* apvts = nullptr;
    qs::modulation::qsModulationSettings currentSettings;

    juce::Label titleLabel;
    qs::qsRandomizationControlStrip headerStrip;
    juce::TextButton copyButton { "Copy" }, pasteButton { "Paste" }, closeButton { "x" };
    qsRandomizableSlider centerSlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> centerAttachment;
    juce::Label baseLabel, modLabel;

    std::array<float, historySize> modulationHistory {};
    int historyIndex = 0;
    juce::Rectangle<int> graphArea;
    float historyMin = -0.1f, historyMax = 0.1f;

    juce::GroupComponent lfoGroup, envGroup;

    qs::qsRandomizationControlStrip lfoStrip;
    RandomizableToggleButton lfoEnableToggle;
    qsRandomizableSlider rateSlider, noteSlider;
    SvgIconButton tempoSyncButton;
    qsRandomizableSlider depthSlider;
    qsRandomizableComboBox waveformCombo;
    qsRandomizableSlider smoothingSlider, phaseSlider, chaosSlider, perlinOctavesSlider, perlinOffsetSlider;
    qsRandomizableComboBox lfoCombineCombo;

    qs::qsRandomizationControlStrip envStrip;
    RandomizableToggleButton envEnableToggle;
    qsRandomizableSlider attackSlider, releaseSlider, thresholdSlider, amountSlider;
    qsRandomizableComboBox envSourceCombo;
    juce::ToggleButton invertToggle { "1-env" };
    qsRandomizableComboBox envCombineCombo;

    juce::Point<int> mouseDownScreenPos, boxStartPos;
    bool isDragging = false;

    /** What the box that shows the pop-up points at, set by whoever opens it so that the box can
        be put beside it again when the scale changes: the control, when known, and its rectangle
        in the opener's coordinates at the scale then in force. */
    struct Anchor
    {
        juce::Component::SafePointer<juce::Component> control;
        juce::Rectangle<float> editorArea;
        float scale = 1.0f;
    };
    Anchor anchor;

private:
    void setupControls();
    void setupHeaderControls();
    void setupLfoControls();
    void setupEnvelopeControls();
    /** The fonts and knob text boxes at the look-and-feel's scale; part of every layout. */
    void applyScaledLook();

    /** Every knob of the two sections with its key, caption, range and record field. */
    struct KnobRow;
    static const std::vector<KnobRow>& knobRows();
    /** Every selector with its key, items and record field. */
    struct SelectorRow;
    static const std::vector<SelectorRow>& selectorRows();

    /** The key counts as randomisable (no map, an empty key or no entry count as such). */
    bool mayRandomize (const juce::String& key) const;
    /** Shows the copy, then writes it once: the end of every reset and randomise. */
    void showAndWrite();
    /** The base knob set to the parameter's default, with notification (the attachment follows). */
    void resetBaseValue();
    void setLabelText (juce::Label& label, const juce::String& text);
    void refreshLockMarks();

    /** The content of a call-out box on the desktop: its own keyboard focus rule, so that the
        box, as it opens, focuses the pop-up and not its first button. */
    qs::gui::KeyFocusRoot keyFocus { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (qsModulatorModal)
};

} // namespace qs::gui
