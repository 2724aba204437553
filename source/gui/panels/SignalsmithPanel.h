#pragma once

#include "gui/kit/PanelControls.h"
#include "gui/kit/qsCustomLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

class qsRandomizationController;
class qsRandomizationManager;
struct TestAccess;

namespace qs::gui
{
class ParameterLockManager;
}

namespace qs::gui::pitchshift
{

/** The spectral pitch shifter's settings: block and interval sizes, tonality limit, formant
    factor and base, split computation and formant compensation. A plain form without frame or
    strip, shown inside the pitch shifter's advanced panel. Its controls carry
    {"global", "pitchshifter", "pitchshifter-advanced"}, so the pitch shifter's strip reaches them
    too. Message thread. */
class SignalsmithPanel : public juce::Component,
                         public ControlLookup<SignalsmithPanel>
{
public:
    explicit SignalsmithPanel (qsCustomLookAndFeel& lf);
    ~SignalsmithPanel() override;

    /** Binds the seven controls to `prefix` + their suffixes, replacing earlier attachments. */
    void attachToAPVTS (juce::AudioProcessorValueTreeState& tree, const juce::String& prefix);
    /** Randomisation records (lock map, ID, default, tags), registration and the value boxes.
        Nothing unless manager, controller and tree are all given; the lock manager is not used. */
    void setupLockAndRandomization (qs::gui::ParameterLockManager* lockManager, qsRandomizationManager* manager,
                                    qsRandomizationController* controller, juce::AudioProcessorValueTreeState* tree,
                                    const juce::String& prefix);

    /** Releases the bindings (the destructor does so too). */
    void releaseAttachments() { controls.releaseAttachments(); }

    /** The control bound to `suffix` (the part after the prefix), or null. */
    juce::Component* findControl (const juce::String& suffix) const { return controls.widgetFor (suffix); }

    void paint (juce::Graphics&) override {}
    void resized() override;

private:
    friend struct ::TestAccess;

    qsCustomLookAndFeel& lookAndFeel;
    qsRandomizableSlider blockKnob, intervalKnob;
    qsRandomizableButton splitCompToggle;
    qsRandomizableSlider tonalityKnob, formantKnob;
    qsRandomizableButton formCompToggle;
    qsRandomizableSlider formBaseKnob;
    PanelControls controls;

    static inline const juce::StringArray tags { "global", "pitchshifter", "pitchshifter-advanced" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SignalsmithPanel)
};

} // namespace qs::gui::pitchshift
