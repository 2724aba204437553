#pragma once

#include "dsp/loopers/TestAudioGenerator.h"
#include "gui/kit/qsRandomizableComboBox.h"
#include "gui/panels/EffectPanel.h"

#include <functional>

namespace qs::gui
{

/** The Pre page's test-signal generator: the type, and only the controls that type uses (tone
    frequency, sweep time and direction, vinyl wear, the impulse's Trigger, the DC step's Step)
    beside the gain; one meter for the generated signal. Randomisation never switches the
    generator on (its enable toggle carries no tag); its reset switches it off. Strip actions
    change the parameters at once: the generator has no crossfade. Message thread. */
class TestAudioGeneratorComponent : public EffectPanel,
                                    public juce::ComboBox::Listener
{
public:
    /** Which optional controls one generator type shows. */
    struct Shown
    {
        bool frequency = false, sweep = false, wear = false, trigger = false, step = false;
    };
    /** The optional controls of type index `type` (none for an index outside the list). */
    static Shown controlsFor (int type) noexcept;

    explicit TestAudioGeneratorComponent (qsCustomLookAndFeel& lf);
    ~TestAudioGeneratorComponent() override;

    void setTestAudioGenerator (qs::TestAudioGenerator* generator, juce::AudioProcessorValueTreeState& tree);

    void setModulationModalCallback (std::function<void (const juce::String&, const juce::String&)> callback)
    {
        modulationModalCallback = std::move (callback);
    }

    /** Enable, type, gain, frequency, sweep time and direction, wear back to their defaults
        (the generator goes off); modulation settings stay. */
    void init() override;
    juce::StringArray enableTags() const override { return {}; }
    void onLockManagerSet() override;
    void setModulationManager (qs::modulation::qsModulationManager* manager) override;

    /** The type combo (by the user, the host or a loaded state) decides what is shown. */
    void comboBoxChanged (juce::ComboBox* combo) override;
    /** The one meter, on the generated signal. */
    void timerCallback() override;

    qs::TestAudioGenerator* testAudioGenerator = nullptr;

private:
    friend struct ::TestAccess;

    qsRandomizableComboBox typeCombo, directionCombo;
    qsRandomizableSlider gainKnob, frequencyKnob, timeKnob, wearKnob;
    juce::TextButton triggerButton, stepButton;

public:
    /** The type whose controls are shown. */
    int currentType = 0;
    std::function<void (const juce::String&, const juce::String&)> modulationModalCallback;

protected:
    void layoutExtras() override;

private:
    void showControlsFor (int type);
    void trigger();
    void toggleStep();
};

} // namespace qs::gui
