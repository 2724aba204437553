#include "DSPChain.h"

#include "ParameterDefinitions.h"
#include "modulation/qsModulationEngine.h"

namespace qs::core
{

namespace
{
/** The room the loopers and the test player each take for recorded audio, in seconds of stereo. */
constexpr double recordingRoomSeconds = 999.0;

template <typename Effect>
void runEffect (Effect& effect, juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    if (numChannels == 1)
        effect.processBlock (buffer.getWritePointer (0), numSamples);
    else if (numChannels >= 2)
        effect.processBlock (buffer.getWritePointer (0), buffer.getWritePointer (1), numSamples);
}

template <typename... Effects>
void runEffects (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, Effects&... effects) noexcept
{
    (runEffect (effects, buffer, numChannels, numSamples), ...);
}

/** For effects whose block does nothing at all while their crossfade would leave it untouched
    (off, no fade to finish, no latency history to keep): no call then. They pick up parameter
    changes made meanwhile at the first block they run again. */
template <typename... Effects>
void runEffectsUnlessUntouched (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, Effects&... effects) noexcept
{
    ((effects.crossfade.leavesNextBlockUntouched() ? void() : runEffect (effects, buffer, numChannels, numSamples)), ...);
}

// What each effect offers of the optional operations, found at compile time.
template <typename E, template <typename> class Operation, typename = void>
struct Offers : std::false_type {};
template <typename E, template <typename> class Operation>
struct Offers<E, Operation, std::void_t<Operation<E>>> : std::true_type {};

template <typename E>
using ConnectWithSelector = decltype (std::declval<E&>().setAPVTS (nullptr, juce::String(), juce::String()));
template <typename E>
using ConnectWithPrefix = decltype (std::declval<E&>().setAPVTS (nullptr, juce::String()));
template <typename E>
using PrepareWithChannels = decltype (std::declval<E&>().prepare (0.0, 0, 0));
template <typename E>
using SetTempo = decltype (std::declval<E&>().setBPM (0.0));
template <typename E>
using SwitchSlot = decltype (std::declval<E&>().onSlotSwitch (0));
template <typename E>
using ClearAudio = decltype (std::declval<E&>().clearAudioState());

template <typename Effect>
void connectEffect (Effect& effect, juce::AudioProcessorValueTreeState* tree, const char* prefix, const char* selector)
{
    if constexpr (Offers<Effect, ConnectWithSelector>::value)
        effect.setAPVTS (tree, prefix, selector);
    else if constexpr (Offers<Effect, ConnectWithPrefix>::value)
        effect.setAPVTS (tree, prefix);
    else
        effect.setAPVTS (tree);
}

template <typename Effect>
void prepareEffect (Effect& effect, double sampleRate, int samplesPerBlock)
{
    if constexpr (Offers<Effect, PrepareWithChannels>::value)
        effect.prepare (sampleRate, samplesPerBlock, 2);
    else
        effect.prepare (sampleRate, samplesPerBlock);
}

bool isOn (const std::atomic<float>* raw) noexcept { return raw != nullptr && raw->load() > 0.5f; }

void fadeStep (qs::dsp::TransitionFade& fade, juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    fade.processBlock (buffer.getWritePointer (0), numChannels >= 2 ? buffer.getWritePointer (1) : nullptr, numSamples);
}
} // namespace

DSPChain::DSPChain()
{
    // The test sources' records start at their rows' defaults; each block takes the tree's values.
    const auto& generator = ParameterDefinitions::defaultsOf<&ParameterDefinitions::addTestAudioGeneratorParams>();
    testGenFrequencyParam.value = generator.at ("testGenFrequency");
    testGenGainParam.value = generator.at ("testGenGain");
    testPlayerGainParam.value = ParameterDefinitions::defaultsOf<&ParameterDefinitions::addTestAudioPlayerParams>().at ("testPlayerGain");
    toneTransitionIn.beforeFadeIn = [this] { resetProcessingState(); };
    setLooperMode (looperMode.load());
}

void DSPChain::setLooperMode (int mode) noexcept
{
    // The looper leaving stops taking presses before the audio thread stops running it.
    const bool advanced = mode == 1;
    looper.setInUse (! advanced);
    advancedLooper.setInUse (advanced);
    looperMode.store (mode);
}

void DSPChain::connectToAPVTS (juce::AudioProcessorValueTreeState* tree)
{
    apvts = tree;

    if (tree == nullptr)
        return;

    forEachEffect ([tree] (auto& effect, const char* prefix, const char* selector) {
        connectEffect (effect, tree, prefix, selector);
    });
    looper.setAPVTS (tree);
    advancedLooper.setAPVTS (tree);
    testAudioPlayer.setAPVTS (tree);
    testAudioGenerator.setAPVTS (tree);

    testPlayerGainParam.setup (tree, "testPlayerGain");
    testGenGainParam.setup (tree, "testGenGain");
    testGenFrequencyParam.setup (tree, "testGenFrequency");

    testPlayerEnabledValue = tree->getRawParameterValue ("testPlayerEnabled");
    testPlayerGainValue = tree->getRawParameterValue ("testPlayerGain");
    testGenEnabledValue = tree->getRawParameterValue ("testGenEnabled");
    testGenTypeValue = tree->getRawParameterValue ("testGenType");
    testGenGainValue = tree->getRawParameterValue ("testGenGain");
    testGenFrequencyValue = tree->getRawParameterValue ("testGenFrequency");
    eq1ModeValue = tree->getRawParameterValue ("eq1Mode");
    eq2ModeValue = tree->getRawParameterValue ("eq2Mode");
    looperLimiterSwappedValue = tree->getRawParameterValue ("looperLimiterSwapped");
}

void DSPChain::prepare (double sampleRate, int samplesPerBlock)
{
    playerMonoScratch.assign ((size_t) juce::jmax (0, samplesPerBlock), 0.0f);

    forEachEffect ([sampleRate, samplesPerBlock] (auto& effect, const char*, const char*) {
        prepareEffect (effect, sampleRate, samplesPerBlock);
    });

    looper.prepare (sampleRate, recordingRoomSeconds);
    advancedLooper.prepare (sampleRate, recordingRoomSeconds, samplesPerBlock);

    looperFeedback.setSize (2, juce::jmax (1, samplesPerBlock));
    looperFeedback.clear();
    looperFeedbackPending = false;

    testAudioPlayer.prepare (sampleRate, samplesPerBlock, recordingRoomSeconds);
    testAudioGenerator.prepare (sampleRate, samplesPerBlock);

    for (auto& slot : eqSlots)
    {
        slot.fade.prepare (sampleRate, samplesPerBlock);
        slot.parametricInForce = slot.parametricSet();
    }
}

void DSPChain::mixLooperFeedback (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    if (! looperFeedbackPending)
        return;

    const int m = juce::jmin (looperFeedback.getNumSamples(), numSamples);
    const int channels = juce::jmin (looperFeedback.getNumChannels(), numChannels);

    if (! looperFeedback.hasBeenCleared())
        for (int ch = 0; ch < channels; ++ch)
            buffer.addFrom (ch, 0, looperFeedback, ch, 0, m);

    looperFeedbackPending = false;
}

void DSPChain::processTestAudioPlayer (juce::AudioBuffer<float>& buffer, juce::AudioProcessorValueTreeState&,
                                       int numChannels, int numSamples) noexcept
{
    if (numChannels <= 0)
        return;

    float* left = buffer.getWritePointer (0);
    float* right = numChannels >= 2 ? buffer.getWritePointer (1) : left;

    if (isOn (testPlayerEnabledValue) && testAudioPlayer.needsProcessing())
    {
        if (testPlayerGainValue != nullptr)
            testPlayerGainParam.value = testPlayerGainValue->load();

        testAudioPlayer.processBlock (left, right, numSamples, testPlayerGainParam.getValue());
    }

    if (modulationEngine != nullptr && modulationEngine->hasAudioDependentModulations())
    {
        if (numChannels >= 2)
        {
            const int n = juce::jmin (numSamples, (int) playerMonoScratch.size());
            for (int i = 0; i < n; ++i)
                playerMonoScratch[(size_t) i] = (left[i] + right[i]) * 0.5f;
            modulationEngine->feedPostPlayerAudioBlock (playerMonoScratch.data(), n);
        }
        else
        {
            modulationEngine->feedPostPlayerAudioBlock (left, numSamples);
        }
    }

    const bool generatorOn = isOn (testGenEnabledValue) && testGenTypeValue != nullptr && (int) testGenTypeValue->load() != 0;

    if (generatorOn)
    {
        if (testGenGainValue != nullptr)
            testGenGainParam.value = testGenGainValue->load();
        if (testGenFrequencyValue != nullptr)
            testGenFrequencyParam.value = testGenFrequencyValue->load();

        testAudioGenerator.processBlock (left, right, numSamples, testGenGainParam.getValue(), testGenFrequencyParam.getValue());
    }
}

void DSPChain::processPreEffects (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    runEffect (noiseGate, buffer, numChannels, numSamples); // learns while off
    runEffectsUnlessUntouched (buffer, numChannels, numSamples, compressor);
    runEffect (pitchShifter, buffer, numChannels, numSamples); // sets its latency at every block start
    runEffectsUnlessUntouched (buffer, numChannels, numSamples, flanger, phaser, wah);
}

void DSPChain::processToneSection (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    if (numChannels <= 0)
        return;

    if (! toneTransitionIn.isIdle())
        fadeStep (toneTransitionIn, buffer, numChannels, numSamples);

    runEQSlot (eqSlots[0], buffer, numChannels, numSamples);
    runEffectsUnlessUntouched (buffer, numChannels, numSamples, filter1);
    runEffect (saturator, buffer, numChannels, numSamples); // delays by its latency while off
    runEffectsUnlessUntouched (buffer, numChannels, numSamples, filter2);

    runEQSlot (eqSlots[1], buffer, numChannels, numSamples);

    runEffect (cabSimulator, buffer, numChannels, numSamples);

    if (! toneTransitionOut.isIdle())
        fadeStep (toneTransitionOut, buffer, numChannels, numSamples);
}

void DSPChain::runEQSlot (EQSlot& slot, juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    // The EQ the mode chose runs; a new choice while it is heard comes in behind the slot's
    // fade, the incoming EQ starting from rest (what it held is from when it last ran).
    float* left = buffer.getWritePointer (0);
    float* right = numChannels >= 2 ? buffer.getWritePointer (1) : nullptr;
    const bool waiting = slot.parametricSet() != slot.parametricInForce;
    const bool heard = slot.parametricInForce ? slot.parametric.crossfade.active : slot.graphic.crossfade.active;

    const auto switchOver = [&slot]
    {
        slot.parametricInForce = ! slot.parametricInForce;
        if (slot.parametricInForce)
            slot.parametric.clearFilterState();
        else
            slot.graphic.reset();
    };

    if (slot.fade.makeUnheard (heard, waiting))
        switchOver();

    slot.fade.run ([&slot] { return slot.parametricSet() != slot.parametricInForce; }, left, right, numSamples, switchOver,
                   [&] (float* l, float*, int n) {
                       // The piece of the block the fade hands over (no allocation for up to 32 channels).
                       juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), (int) (l - left), n);
                       if (slot.parametricInForce)
                           runEffectsUnlessUntouched (piece, numChannels, n, slot.parametric);
                       else
                           runEffectsUnlessUntouched (piece, numChannels, n, slot.graphic);
                   });
}

void DSPChain::processPostEffects (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    runEffectsUnlessUntouched (buffer, numChannels, numSamples, compressor2, flanger2, phaser2, wah2, tremolo);
    runEffects (buffer, numChannels, numSamples, reverb, stereoDelay); // their tails play on while off
}

void DSPChain::runLooper (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    // The looper in use changes (the user's setting, a restored session): a take the other one
    // records ends and is kept, since no press reaches a looper that is not run. What was asked
    // of the one not run is dropped at every block, so nothing is played out when it comes back.
    const int mode = looperMode.load() == 1 ? 1 : 0;
    if (mode != looperRunLast)
    {
        if (looperRunLast == 1)
            advancedLooper.endTakeOnLeaving();
        else if (looperRunLast == 0)
            looper.endTakeOnLeaving();
        looperRunLast = mode;
    }

    if (mode == 1)
        looper.dropRequests();
    else
        advancedLooper.dropRequests();

    if (mode != 1)
    {
        runEffect (looper, buffer, numChannels, numSamples);
        return;
    }

    runEffect (advancedLooper, buffer, numChannels, numSamples);

    if (! advancedLooper.sendBusWritten || numChannels <= 0)
        return;

    const auto& send = advancedLooper.sendBus;
    const int m = juce::jmin (send.getNumSamples(), numSamples, looperFeedback.getNumSamples());

    // Sized in prepare to the block size (two channels); a longer block than prepared is split
    // by the processor, so the copy below never needs more room.
    const int channels = juce::jmin (send.getNumChannels(), numChannels, looperFeedback.getNumChannels());
    for (int ch = 0; ch < channels; ++ch)
        looperFeedback.copyFrom (ch, 0, send, ch, 0, m);

    looperFeedbackPending = true;
}

void DSPChain::processOutputSection (juce::AudioBuffer<float>& buffer, juce::AudioProcessorValueTreeState&,
                                     int numChannels, int numSamples) noexcept
{
    outputSectionBits = -1;

    if (isOn (looperLimiterSwappedValue))
    {
        runEffect (limiter, buffer, numChannels, numSamples);
        runLooper (buffer, numChannels, numSamples);
    }
    else
    {
        runLooper (buffer, numChannels, numSamples);
        runEffect (limiter, buffer, numChannels, numSamples);
        if (numChannels == 1 || numChannels == 2) // the limiter takes the first two channels
            outputSectionBits = limiter.getBlockOutputBits();
    }
}

void DSPChain::resetProcessingState() noexcept
{
    filter1.clearFilterState();
    filter2.clearFilterState();
    graphicEQ1.reset();
    graphicEQ2.reset();
    parametricEQ1.clearFilterState();
    parametricEQ2.clearFilterState();
    saturator.reset();
    cabSimulator.reset();
}

void DSPChain::clearAudioState() noexcept
{
    forEachEffect ([] (auto& effect, const char*, const char*) {
        effect.crossfade.clearHistory();
        // An effect handed no block since the last clear holds silence already: its clear is
        // skipped. An effect that writes state outside its blocks notes that in its crossfade.
        if constexpr (Offers<std::decay_t<decltype (effect)>, ClearAudio>::value)
            if (effect.crossfade.takeProcessedSinceClear())
                effect.clearAudioState();
    });
}

void DSPChain::requestToneSectionTransition (std::function<void()> action)
{
    toneTransitionIn.requestTransition (std::move (action));
    toneTransitionOut.requestTransition ([] {});
}

void DSPChain::notifySlotSwitch (int slot) noexcept
{
    forEachEffect ([slot] (auto& effect, const char*, const char*) {
        if constexpr (Offers<std::decay_t<decltype (effect)>, SwitchSlot>::value)
            effect.onSlotSwitch (slot);
    });
}

void DSPChain::selectComparisonSlot (int slot) noexcept
{
    reverb.selectSlot (slot);
    stereoDelay.selectSlot (slot);
}

bool DSPChain::isTransportTrigger (const juce::String& parameterID)
{
    return qs::TestAudioPlayer::isTrigger (parameterID) || qs::dsp::Looper::isTrigger (parameterID)
           || qs::dsp::AdvancedLooper::isTrigger (parameterID);
}

void DSPChain::holdTransportTriggers (juce::Thread::ThreadID restoringThread) noexcept
{
    testAudioPlayer.holdTriggers (restoringThread);
    looper.holdTriggers (restoringThread);
    advancedLooper.holdTriggers (restoringThread);
}

void DSPChain::setBPM (double bpm) noexcept
{
    forEachEffect ([bpm] (auto& effect, const char*, const char*) {
        if constexpr (Offers<std::decay_t<decltype (effect)>, SetTempo>::value)
            effect.setBPM (bpm);
    });
}

} // namespace qs::core
