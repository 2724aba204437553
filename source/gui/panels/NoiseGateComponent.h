#pragma once

#include "dsp/dynamics/NoiseGate.h"
#include "gui/kit/qsTextButton.h"
#include "gui/panels/AdvancedSettingsPanel.h"
#include "gui/panels/EffectPanel.h"

#include <memory>

namespace qs::gui
{

/** The denoise settings, shown below the denoise panel: threshold above the learned floor,
    expansion ratio, attack and release. Its strip randomises and resets only these four, at once
    (no crossfade). Built afresh each time it opens. Message thread. */
class NoiseGateAdvancedPanel : public AdvancedSettingsPanel
{
public:
    explicit NoiseGateAdvancedPanel (qsCustomLookAndFeel& lf);
    ~NoiseGateAdvancedPanel() override;

    /** Binds the four knobs to their parameters. */
    void setNoiseGate (qs::dsp::NoiseGate* gate, juce::AudioProcessorValueTreeState& tree);
    void updateSize() override;

private:
    qs::dsp::NoiseGate* noiseGate = nullptr;
    qsRandomizableSlider thresholdKnob, ratioKnob, attackKnob, releaseKnob;
};

/** The denoise panel on the Pre page: on/off, "learn noise" (the effect learns its noise floor
    from the next second of audio while "learning..." shows), the meters and the gear that opens
    the four settings. The face has no knobs and no strip; the enable toggle carries no tags, so
    no randomisation switches the effect on. Message thread. */
class NoiseGateComponent : public EffectPanel
{
public:
    /** Polls the effect every 100 ms while it learns and hides "learning..." once it has done. */
    class LearnNoiseTimer : public juce::Timer
    {
    public:
        explicit LearnNoiseTimer (NoiseGateComponent& panel) : owner (panel) {}
        ~LearnNoiseTimer() override { stopTimer(); }
        void timerCallback() override;

    private:
        NoiseGateComponent& owner;
    };

    explicit NoiseGateComponent (qsCustomLookAndFeel& lf);
    ~NoiseGateComponent() override;

    void setNoiseGate (qs::dsp::NoiseGate* gate, juce::AudioProcessorValueTreeState& tree);

    /** The enable toggle is registered without tags: neither the header nor a page randomises it. */
    juce::StringArray enableTags() const override { return {}; }
    /** Also gives "learn noise" the host's menu for "learnNoise" (Alt + click). */
    void setDAWContextMenuCallback (std::function<void (const juce::String&, juce::Point<int>)> callback) override;
    void onLockManagerSet() override {}

    /** The learn button's click: starts learning (again, when already learning), shows
        "learning..." and polls for its end. Nothing before the effect is bound. */
    void learnNoise();
    /** Learning has ended: the indicator goes and the poll stops. */
    void onLearningComplete();
    bool isPollingLearning() const noexcept { return learnTimer != nullptr && learnTimer->isTimerRunning(); }

    /** The meters' rule, and the learn poll with them: it stops while the panel is hidden and
        resumes on showing while "learning..." is up. */
    void updateMeterTimer() override;

    qs::dsp::NoiseGate* noiseGate = nullptr;
    std::unique_ptr<LearnNoiseTimer> learnTimer;

private:
    friend struct ::TestAccess;

    qsTextButton learnNoiseButton;
    juce::Label learningLabel;

protected:
    std::unique_ptr<juce::Component> createAdvancedPanel() override;
    void layoutExtras() override;

};

} // namespace qs::gui
