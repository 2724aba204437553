#pragma once

#include "dsp/loopers/AdvancedLooper.h"
#include "dsp/tone/CabSimulator2.h"
#include "dsp/dynamics/Compressor.h"
#include "dsp/sweep/Flanger.h"
#include "dsp/tone/GraphicEQ.h"
#include "dsp/tone/HpLpFilter.h"
#include "dsp/dynamics/Limiter.h"
#include "dsp/loopers/Looper.h"
#include "dsp/shared/ModulatedParam.h"
#include "dsp/tone/MultibandSaturator.h"
#include "dsp/dynamics/NoiseGate.h"
#include "dsp/tone/ParametricEQ.h"
#include "dsp/sweep/Phaser.h"
#include "dsp/pitch/PitchShifter.h"
#include "dsp/space/Reverb.h"
#include "dsp/space/StereoDelay.h"
#include "dsp/shared/SwitchFade.h"
#include "dsp/loopers/TestAudioGenerator.h"
#include "dsp/loopers/TestAudioPlayer.h"
#include "dsp/shared/TransitionFade.h"
#include "dsp/sweep/Tremolo.h"
#include "dsp/sweep/Wah.h"

#include <atomic>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace qs::modulation
{
class qsModulationEngine;
}

struct TestAccess;

namespace qs::core
{

/** Holds every effect and both test sources by value and runs them in a fixed order:
    looper feedback and test sources, then "Pre", "Tone" and "Post", then looper and limiter. */
class DSPChain
{
public:
    DSPChain();

    void connectToAPVTS (juce::AudioProcessorValueTreeState* tree);
    void prepare (double sampleRate, int samplesPerBlock);

    void mixLooperFeedback (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;
    void processTestAudioPlayer (juce::AudioBuffer<float>& buffer, juce::AudioProcessorValueTreeState& tree,
                                 int numChannels, int numSamples) noexcept;
    void processPreEffects (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;
    void processToneSection (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;
    void processPostEffects (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;
    void processOutputSection (juce::AudioBuffer<float>& buffer, juce::AudioProcessorValueTreeState& tree,
                               int numChannels, int numSamples) noexcept;

    /** After processOutputSection: the largest magnitude bits of the block's (first two)
        channels as the section left them, when the limiter processed the whole block last and
        unmixed (Limiter::getBlockOutputBits); -1 when unknown. */
    std::int32_t getOutputSectionBits() const noexcept { return outputSectionBits; }

    /** Clears the tone section's filter states; audio thread, while the signal is silent. */
    void resetProcessingState() noexcept;

    /** Audio thread (a host's reset): every effect forgets the audio it heard (lines, reverberators,
        filters, oversamplers, look-ahead, followers, the crossfades' latency history), in every
        comparison slot, so silence in gives silence out at once. Settings, slots, the on/off
        switches, the loopers and the test sources are left as they are. No allocation, no lock. */
    void clearAudioState() noexcept;

    /** Message thread: fades the tone section out, runs `action`, fades back in. */
    void requestToneSectionTransition (std::function<void()> action);

    void notifySlotSwitch (int slot) noexcept;
    /** The comparison slot selected without a switch (prepare, state load): the delay and the
        reverb take it at their next block, without tails. Any thread. */
    void selectComparisonSlot (int slot) noexcept;
    /** Held for the thread restoring a document (null when none does): the transport triggers of
        the test player and both loopers take the values that thread sets without a press, while
        presses made on other threads meanwhile count. Any thread. */
    void holdTransportTriggers (juce::Thread::ThreadID restoringThread) noexcept;
    /** Whether `parameterID` is a trigger of the test player or of either looper (a press, not a
        value). Message thread or a host's thread. */
    static bool isTransportTrigger (const juce::String& parameterID);
    void setBPM (double bpm) noexcept;

    /** Every effect of the chain in running order (both EQ kinds of each EQ place), with its ID
        prefix and selector prefix: the one list over which connecting, preparing, tempo and slot
        switches go. `visit (effect, prefix, selector)`; empty prefixes for fixed-ID effects. */
    template <typename Visit>
    void forEachEffect (Visit&& visit)
    {
        visit (noiseGate, "", "");
        visit (compressor, "comp", "");
        visit (pitchShifter, "ps", "");
        visit (flanger, "flanger", "");
        visit (phaser, "phaser", "");
        visit (wah, "wah", "");
        visit (graphicEQ1, "geq1", "eq1");
        visit (parametricEQ1, "peq1", "eq1");
        visit (filter1, "flt1", "");
        visit (saturator, "", "");
        visit (filter2, "flt2", "");
        visit (parametricEQ2, "peq2", "eq2");
        visit (graphicEQ2, "geq2", "eq2");
        visit (cabSimulator, "", "");
        visit (compressor2, "comp2", "");
        visit (flanger2, "flanger2", "");
        visit (phaser2, "phaser2", "");
        visit (wah2, "wah2", "");
        visit (tremolo, "", "");
        visit (reverb, "", "");
        visit (stereoDelay, "", "");
        visit (limiter, "", "");
    }

    /** Which looper the output section runs: 0 simple, 1 advanced. Set by the owning processor,
        on any thread. From here on a press reaches only the looper in use. */
    void setLooperMode (int mode) noexcept;
    int getLooperMode() const noexcept { return looperMode.load(); }

    /** The engine fed with the signal after the test player; set by the owning processor. */
    void setModulationEngine (qs::modulation::qsModulationEngine* engine) noexcept { modulationEngine = engine; }

    /** Message thread, at set-up (never per block): the effect of type `Effect` whose ID prefix
        in forEachEffect is `idPrefix` ("comp2", "geq1", "flt1" ...), or with an empty prefix the
        only effect of its type; also the loopers and test sources (empty prefix). Null when the
        chain holds no such one. The pages hand what it finds to their panels. */
    template <typename Effect>
    Effect* findEffect (std::string_view idPrefix = {}) noexcept
    {
        if constexpr (std::is_same_v<Effect, qs::dsp::Looper>)
            return idPrefix.empty() ? &looper : nullptr;
        else if constexpr (std::is_same_v<Effect, qs::dsp::AdvancedLooper>)
            return idPrefix.empty() ? &advancedLooper : nullptr;
        else if constexpr (std::is_same_v<Effect, qs::TestAudioPlayer>)
            return idPrefix.empty() ? &testAudioPlayer : nullptr;
        else if constexpr (std::is_same_v<Effect, qs::TestAudioGenerator>)
            return idPrefix.empty() ? &testAudioGenerator : nullptr;
        else
        {
            Effect* exact = nullptr;
            Effect* last = nullptr;
            int ofType = 0;
            forEachEffect ([&] (auto& effect, std::string_view prefix, const char*) {
                if constexpr (std::is_same_v<std::decay_t<decltype (effect)>, Effect>)
                {
                    ++ofType;
                    last = &effect;
                    if (exact == nullptr && prefix == idPrefix)
                        exact = &effect;
                }
            });
            return exact != nullptr ? exact : (idPrefix.empty() && ofType == 1 ? last : nullptr);
        }
    }

    /** What the chain delays by now: the limiter's look-ahead, the saturator's oversampling and
        the pitch shifter's window. Any thread. */
    int getLatencySamples() const noexcept
    {
        return limiter.getLatencySamples() + saturator.getLatencySamples() + pitchShifter.getLatencySamples();
    }

    /** Audio thread, at a block start: true once after the saturator switched oversampling
        orders (so the host hears of the new latency). A plain load first: the exchange (a
        locked instruction) only when the flag is up. */
    bool takeLatencyChange() noexcept
    {
        auto& changed = saturator.latencyChanged;
        return changed.load (std::memory_order_relaxed) && changed.exchange (false, std::memory_order_acq_rel);
    }

    /** Audio thread, at a block start: whether the host renders offline (for the pitch shifter, and
        for the players of files, which then wait for a file that still loads). */
    void setRenderingOffline (bool offline) noexcept
    {
        pitchShifter.setRenderingOffline (offline);
        testAudioPlayer.setRenderingOffline (offline);
        looper.setRenderingOffline (offline);
        advancedLooper.setRenderingOffline (offline);
    }

    /** The saturator's oversampling order and anti-aliased shaping; set by the owning processor. */
    void setOversamplingOrder (int order) { saturator.setOversamplingOrder (order); }
    void setAdaaEnabled (bool enabled) noexcept
    {
        for (auto& band : saturator.bands)
            band.adaaEnabled = enabled;
    }

    /** The band count of the graphic EQ at `place` (1 or 2); any thread the parameter moves on. */
    void setGraphicEQBands (int place, int count) noexcept { (place == 1 ? graphicEQ1 : graphicEQ2).setNumBands (count); }

private:
    friend struct ::TestAccess;

    // The effects and test sources, reached from outside through findEffect.
    qs::dsp::NoiseGate noiseGate;
    qs::dsp::Compressor compressor;
    qs::dsp::PitchShifter pitchShifter;
    qs::dsp::Flanger flanger;
    qs::dsp::Phaser phaser;
    qs::dsp::Wah wah;
    qs::dsp::ParametricEQ parametricEQ1;
    qs::dsp::HpLpFilter filter1;
    qs::dsp::MultibandSaturator saturator;
    qs::dsp::HpLpFilter filter2;
    qs::dsp::ParametricEQ parametricEQ2;
    qs::dsp::GraphicEQ graphicEQ2;
    qs::dsp::GraphicEQ graphicEQ1;
    qs::dsp::CabSimulator2 cabSimulator;
    qs::dsp::Compressor compressor2;
    qs::dsp::Flanger flanger2;
    qs::dsp::Phaser phaser2;
    qs::dsp::Wah wah2;
    qs::dsp::Tremolo tremolo;
    qs::dsp::Reverb reverb;
    qs::dsp::StereoDelay stereoDelay;
    qs::dsp::Looper looper;
    qs::dsp::AdvancedLooper advancedLooper;
    qs::dsp::Limiter limiter;
    qs::TestAudioPlayer testAudioPlayer;
    qs::TestAudioGenerator testAudioGenerator;

    std::vector<float> playerMonoScratch;
    juce::AudioBuffer<float> looperFeedback;
    bool looperFeedbackPending = false;
    qs::dsp::ModulatedParam testPlayerGainParam;
    qs::dsp::ModulatedParam testGenGainParam;
    qs::dsp::ModulatedParam testGenFrequencyParam;
    qs::dsp::TransitionFade toneTransitionIn;
    qs::dsp::TransitionFade toneTransitionOut;

    /** An EQ slot of the tone section: the EQ its mode chose, and the fade behind which it
        switches to the other one while heard (audio thread). */
    struct EQSlot
    {
        qs::dsp::GraphicEQ& graphic;
        qs::dsp::ParametricEQ& parametric;
        std::atomic<float>* const* modeValue;
        qs::dsp::SwitchFade fade {};
        bool parametricInForce = false;

        bool parametricSet() const noexcept { return *modeValue != nullptr && (int) (*modeValue)->load() != 0; }
    };
    EQSlot eqSlots[2] { { graphicEQ1, parametricEQ1, &eq1ModeValue }, { graphicEQ2, parametricEQ2, &eq2ModeValue } };
    void runEQSlot (EQSlot& slot, juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;

    qs::modulation::qsModulationEngine* modulationEngine = nullptr;
    juce::AudioProcessorValueTreeState* apvts = nullptr;

    std::atomic<int> looperMode { 1 };
    int looperRunLast = -1; // audio thread: the looper mode of the last block (-1 before the first)

    // Raw values read each block; cached when the chain connects.
    std::atomic<float>* testPlayerEnabledValue = nullptr;
    std::atomic<float>* testPlayerGainValue = nullptr;
    std::atomic<float>* testGenEnabledValue = nullptr;
    std::atomic<float>* testGenTypeValue = nullptr;
    std::atomic<float>* testGenGainValue = nullptr;
    std::atomic<float>* testGenFrequencyValue = nullptr;
    std::atomic<float>* eq1ModeValue = nullptr;
    std::atomic<float>* eq2ModeValue = nullptr;
    std::atomic<float>* looperLimiterSwappedValue = nullptr;
    std::int32_t outputSectionBits = -1;

    void runLooper (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;
};

} // namespace qs::core
