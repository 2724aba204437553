#pragma once

#include "dsp/tone/CabSimulator2.h"
#include "gui/kit/qsRandomizableComboBox.h"
#include "gui/panels/EffectPanel.h"

#include <array>

namespace qs::gui
{

/** The cabinet's voicing, shown to the right of its panel: low shelf, nine peaks and high shelf,
    frequency, gain and Q each (11 columns by 3 rows). Its strip randomises and resets these 33
    at once, without the cabinet's fade. Built afresh by the gear each time it opens; the panel
    host owns it. Message thread. */
class CabSimulator2AdvancedPanel : public juce::Component,
                                   public qs::qsExpandablePanelHost::ConnectionLineInterface
{
public:
    explicit CabSimulator2AdvancedPanel (qsCustomLookAndFeel& lf);
    ~CabSimulator2AdvancedPanel() override;

    /** Binds the 33 knobs to the cabinet's voicing parameters. */
    void setCabSimulator2 (qs::dsp::CabSimulator2* cab, juce::AudioProcessorValueTreeState& tree);
    /** IDs, defaults, lock map and the given tags for the 33 knobs, and their registration with
        the panel's controller (nothing without manager and controller). */
    void setupRandomization (const juce::StringArray& tags);
    /** The 33 knobs back to their defaults (the strip's reset runs it too). */
    void init();

    void setConnectionLineEndY (int y) override;
    void setOwnerDisabled (bool disabled) override;
    void setOwnerWidth (int width) override;
    void updateSize() override;

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override { return keyFocus.createTraverser(); }
    void resized() override;

    /** Column i (0 = low shelf, 1..9 = peaks, 10 = high shelf) and row r (0 = frequency, 1 = gain,
        2 = Q), as the knobs are laid out. */
    qsRandomizableSlider& knob (int column, int row) { return knobs[(size_t) (column * 3 + row)]; }

    static constexpr int numColumns = 11;
    static constexpr const char* tag = "cabsim2-advanced";

    qsCustomLookAndFeel& lookAndFeel;
    qs::dsp::CabSimulator2* cabSimulator = nullptr;
    juce::AudioProcessorValueTreeState* apvts = nullptr;
    qsRandomizationManager* randomizationManager = nullptr;
    qsRandomizationController* randomizationController = nullptr;
    qs::qsRandomizationControlStrip strip;
    std::array<qsRandomizableSlider, numColumns * 3> knobs; // column by column: Freq, Gain, Q
    PanelControls controls;
    int connectionLineEndY = 0;
    bool ownerDisabled = false;

private:
    /** y of the frequency row; the gain and Q rows follow one knob and a gap below. */
    int firstRowY() const;

    /** Shown on the top-level component, outside the editor's tree: its own keyboard focus rule. */
    KeyFocusRoot keyFocus { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CabSimulator2AdvancedPanel)
};

/** The cabinet simulator's panel ("cab sim" on the Tone page): high-pass and low-pass frequency, Q
    and slope, and the volume; the gear opens the 33 voicing knobs to the right. Strip actions
    go through the cabinet's own transition fade (silence, change, clear the filters, fade back
    in) and are dropped while a fade runs. A randomiser of its own keeps the voicing parameters
    in randomisation and reset while the advanced panel is closed. Message thread. */
class CabSimulator2Component : public EffectPanel
{
public:
    explicit CabSimulator2Component (qsCustomLookAndFeel& lf);
    ~CabSimulator2Component() override;

    void setCabSimulator2 (qs::dsp::CabSimulator2* cab, juce::AudioProcessorValueTreeState& tree);

    /** The panel's ideal size in scaled pixels (515 × 105 at scale 1), at the origin. */
    juce::Rectangle<int> getIdealBounds() const;

    juce::StringArray getTags() const override { return { "global", "cabsim2", "tone" }; }
    juce::StringArray controlTags() const override { return { "global", "cabsim2", "effects", "tone" }; }
    /** Registers the controls, and the voicing randomiser once: a second call replaces it. */
    void setRandomizationSystem (qsRandomizationManager* manager, qsRandomizationController* controller) override;
    void onLockManagerSet() override;

    /** The 33 voicing parameters, low shelf, peaks 1 to 9, high shelf, each Freq, Gain, Q. */
    static juce::StringArray advancedParameterIDs();
    static juce::StringArray advancedTags() { return { "global", CabSimulator2AdvancedPanel::tag, "cabsim2", "tone" }; }

    qs::dsp::CabSimulator2* cabSimulator = nullptr;

private:
    friend struct ::TestAccess;

    qsRandomizableSlider hpFreqKnob, hpQKnob, lpFreqKnob, lpQKnob, volumeKnob;
    qsRandomizableComboBox hpSlopeCombo, lpSlopeCombo;

public:
    /** The voicing randomiser's id with `voicingController`, 0 while none is registered. */
    int customGroupId = 0;

protected:
    std::unique_ptr<juce::Component> createAdvancedPanel() override;
    void layoutExtras() override;

private:
    void removeVoicingRandomizer();
    void randomizeVoicing (float intensity, qsRandomizationManager* manager);
    void resetVoicing();

    qsRandomizationController* voicingController = nullptr;
};

} // namespace qs::gui
