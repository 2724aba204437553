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
#include "dsp/loopers/TestAudioGenerator.h"
#include "dsp/loopers/TestAudioPlayer.h"
#include "dsp/shared/TransitionFade.h"
#include "dsp/sweep/Tremolo.h"
#include "dsp/sweep/Wah.h"

#include <atomic>
#include <functional>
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

    /** Message thread: fades the tone section out, runs `action`, fades back in. */
    void requestToneSectionTransition (std::function<void()> action);

    void notifySlotSwitch (int slot) noexcept;
    /** The comparison slot selected without a switch (prepare, state load): the delay and the
        reverb take it at their next block, without tails. Any thread. */
    void selectComparisonSlot (int slot) noexcept;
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

    /** Which looper the output section runs: 0 simple, 1 advanced. Set by the owning processor. */
    void setLooperMode (int mode) noexcept { looperMode.store (mode); }
    int getLooperMode() const noexcept { return looperMode.load(); }

    /** The engine fed with the signal after the test player; set by the owning processor. */
    void setModulationEngine (qs::modulation::qsModulationEngine* engine) noexcept { modulationEngine = engine; }

    // The effects and test sources, whose addresses the pages and the bottom section hand to panels.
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

private:
    friend struct ::TestAccess;

    std::vector<float> playerMonoScratch;
    juce::AudioBuffer<float> looperFeedback;
    bool looperFeedbackPending = false;
    qs::dsp::ModulatedParam testPlayerGainParam;
    qs::dsp::ModulatedParam testGenGainParam;
    qs::dsp::ModulatedParam testGenFrequencyParam;
    qs::dsp::TransitionFade toneTransitionIn;
    qs::dsp::TransitionFade toneTransitionOut;
    qs::modulation::qsModulationEngine* modulationEngine = nullptr;
    juce::AudioProcessorValueTreeState* apvts = nullptr;

    std::atomic<int> looperMode { 1 };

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
