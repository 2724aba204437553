// Automation fuzz: host automation of random parameters to random values every 32 samples at
// every sample rate, storms of effect switches, pulsed transport triggers. Audio runs on its own
// thread, as in a host, in lockstep with the message loop, so a run is repeatable from its seed
// while slot switches and fades still get their message-thread half.

#include "core/QsEffectAudioProcessor.h"
#include "validation/ValidationSupport.h"

#include <set>

using namespace validation;

namespace
{
constexpr int subBlock = 32;
constexpr int subBlocksPerPump = 32;   // the message loop runs after every 1024 samples of audio
constexpr int hostBlock = 512;         // what prepareToPlay is told

/** One processor under fuzz: the audio thread, the input and the checks of everything it gave. */
class FuzzRig
{
public:
    FuzzRig (double rate, int numChannels, juce::int64 seed, bool modulated = false)
        : sampleRate (rate), channels (numChannels), processor (createProcessor (numChannels)),
          parameters (*processor), source (seed), buffer (numChannels, hostBlock)
    {
        processor->getStateInformation (defaultSession);
        if (modulated)
            addModulationMix (*processor);
        prepare (*processor, sampleRate, hostBlock);
    }

    /** Runs `subBlocks` blocks of 32 samples on the audio thread, calling `automate` before each,
        pumping the message loop between groups of them. */
    void run (int subBlocks, const std::function<void (int)>& automate)
    {
        for (int start = 0; start < subBlocks; start += subBlocksPerPump)
        {
            const int end = juce::jmin (subBlocks, start + subBlocksPerPump);
            audio.run ([&] {
                for (int index = start; index < end; ++index)
                {
                    if (automate)
                        automate (index);
                    processOne (subBlock, isQuietStretch (index));
                }
            });
            pumpMessages (1);
        }
    }

    /** Silent input for `seconds`, in host-sized blocks, pumping the message loop between them;
        returns the peak of the last `tailToMeasure` seconds. */
    float settle (double seconds, double tailToMeasure)
    {
        const auto total = (juce::int64) (seconds * sampleRate);
        const auto measureFrom = total - (juce::int64) (tailToMeasure * sampleRate);
        float peak = 0.0f;

        for (juce::int64 done = 0; done < total; done += hostBlock)
        {
            audio.run ([&] {
                processOne (hostBlock, true);
                if (done >= measureFrom)
                    for (int ch = 0; ch < channels; ++ch)
                        peak = juce::jmax (peak, buffer.getMagnitude (ch, 0, hostBlock));
            });
            if ((done / hostBlock) % 8 == 0)
                pumpMessages (1);
        }

        return peak;
    }

    /** A slot switch that automation asked for runs on the message thread's own time (a timer
        picks it up); let any such switch finish before the defaults are restored, or it would
        load its slot over them afterwards. */
    void finishSlotSwitches()
    {
        auto* own = dynamic_cast<QsEffectAudioProcessor*> (processor.get());
        for (int i = 0; own != nullptr && own->slotManager.hasPendingWork() && i < 2000; ++i)
        {
            audio.run ([&] { processOne (hostBlock, true); });
            pumpMessages (1);
        }
    }

    /** Loopers act on trigger edges, so resting triggers leave them looping: stop them as a user
        would, by pulsing the simple looper's active transport button and clearing every slot. */
    void stopLoopers()
    {
        auto* own = dynamic_cast<QsEffectAudioProcessor*> (processor.get());
        if (own == nullptr)
            return;

        const char* const buttons[] = { nullptr, "looperRecord", "looperPlay", "looperReverse" };
        if (const auto* id = buttons[own->findEffect<qs::dsp::Looper>()->state.load()])
            audio.run ([&] {
                auto* trigger = parameters.find (id);
                trigger->setValueNotifyingHost (1.0f);
                trigger->setValueNotifyingHost (0.0f);
            });

        for (int slot = 0; slot < qs::dsp::AdvancedLooper::numSlots; ++slot)
            own->findEffect<qs::dsp::AdvancedLooper>()->clearSlot (slot);
    }

    /** Largest difference from a fresh instance with every default but the limiter (which would
        shape the signal), fed the same signal: zero when the fuzzed instance is back to the
        transparent default chain. */
    float differenceFromFreshInstance (double seconds)
    {
        auto fresh = createProcessor (channels);
        ParameterCatalogue freshParameters (*fresh);
        setPlain (freshParameters, "limiterEnabled", 0.0f);
        prepare (*fresh, sampleRate, hostBlock);

        SignalSource a (99, 0.25f), b (99, 0.25f);
        juce::AudioBuffer<float> x (channels, hostBlock), y (channels, hostBlock);
        float worst = 0.0f;

        for (juce::int64 done = 0; done < (juce::int64) (seconds * sampleRate); done += hostBlock)
        {
            a.fill (x, hostBlock, sampleRate);
            b.fill (y, hostBlock, sampleRate);
            audio.run ([&] { processBlock (*processor, x); });
            processBlock (*fresh, y);

            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < hostBlock; ++i)
                    worst = juce::jmax (worst, std::abs (x.getSample (ch, i) - y.getSample (ch, i)));
        }

        return worst;
    }

    /** Back to every default (the slot radio group aside) with the limiter off, then silence
        until every fade and the reported tail are over. A comparison-slot switch the fuzz left
        running finishes first, so it cannot load its snapshot over the defaults afterwards.
        Modulation is no parameter: with `restoreDefaultSession` the host also restores the
        session a fresh instance saved, which clears it. */
    float resetAndSettle (bool restoreDefaultSession = false)
    {
        settle (0.25, 0.0);
        finishSlotSwitches();
        audio.run ([&] {
            resetToDefaults (parameters);
            setPlain (*parameters.find ("limiterEnabled"), 0.0f);
        });
        stopLoopers();
        if (restoreDefaultSession)
        {
            processor->setStateInformation (defaultSession.getData(), (int) defaultSession.getSize());
            audio.run ([&] { setPlain (*parameters.find ("limiterEnabled"), 0.0f); });
        }
        return settle (processor->getTailLengthSeconds() + 0.5, 0.25);
    }

    const double sampleRate;
    const int channels;
    std::unique_ptr<juce::AudioProcessor> processor;
    ParameterCatalogue parameters;
    OutputCheck check;
    AudioThread audio;

private:
    /** The input pauses for 100 ms of every 600, so the chain also sees signal stop abruptly. */
    bool isQuietStretch (int subBlockIndex) const
    {
        const auto ms = (juce::int64) subBlockIndex * subBlock * 1000 / (juce::int64) sampleRate;
        return ms % 600 >= 500;
    }

    void processOne (int numSamples, bool silent)
    {
        buffer.setSize (channels, numSamples, false, false, true);
        source.fill (buffer, numSamples, sampleRate, silent);
        processBlock (*processor, buffer);
        check.add (buffer);
    }

    SignalSource source;
    juce::AudioBuffer<float> buffer;
    juce::MemoryBlock defaultSession;
};

/** A random normalised value; a fifth of them at an end of the range, where edge cases live. */
float fuzzValue (juce::Random& random)
{
    switch (random.nextInt (10))
    {
        case 0: return 0.0f;
        case 1: return 1.0f;
        default: return random.nextFloat();
    }
}

struct RateCase
{
    double sampleRate;
    int channels;
};

std::vector<RateCase> everyRateAlternatingLayouts()
{
    std::vector<RateCase> cases;
    int index = 0;
    for (const auto rate : allSampleRates)
        cases.push_back ({ rate, index++ % 2 == 0 ? 2 : 1 });
    return cases;
}

std::string rateCaseName (const ::testing::TestParamInfo<RateCase>& info)
{
    return std::to_string ((int) info.param.sampleRate) + (info.param.channels == 1 ? "Mono" : "Stereo");
}

/* The level bound. While parameters are random the hard clip is the only honest bound on the
   output: input gain (+48 dB), output gain (+24 dB), compressor and limiter makeup and feedback
   paths can legitimately drive any input to the clip, so no ratio to the input level holds for
   every patch. What must hold is that nothing outlives its cause: once every parameter is back
   at its default (all effects bypassed, test sources off) and the input has been silent for the
   tail the processor reports to hosts (getTailLengthSeconds) plus 0.5 s for the 256-sample bypass
   and slot crossfades, the output is silent (below -120 dBFS) and a signal passes exactly as
   through a fresh instance. Runaway feedback, a stuck fade, a smoother or filter left in a bad
   state, a DC offset or a NaN that got into a state would all break one of the two. */
constexpr float silenceFloor = 1.0e-6f;
constexpr float transparencyTolerance = 1.0e-6f;

class ValidationFuzz : public ::testing::TestWithParam<RateCase>
{
};
} // namespace

//==============================================================================
namespace
{
/** 4000 blocks of 32 samples, each with the next parameter of a shuffled sweep over all of them
    (so every one is reached, early in the run) plus up to three picked at random; then back to
    the defaults and the checks of the level bound above. */
void runAutomationFuzz (double rate, int channels, bool modulated)
{
    FuzzRig rig (rate, channels, 4242, modulated);
    const auto& all = rig.parameters.all;
    ASSERT_EQ ((int) all.size(), 621);

    juce::Random random (20251213 + (juce::int64) rate + (modulated ? 1 : 0));
    std::vector<int> order (all.size());
    std::set<juce::String> touched;
    size_t next = order.size();

    rig.run (4000, [&] (int) {
        if (next == order.size())
        {
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = (int) i;
            for (size_t i = order.size() - 1; i > 0; --i)
                std::swap (order[i], order[(size_t) random.nextInt ((int) i + 1)]);
            next = 0;
        }

        auto* swept = all[(size_t) order[next++]];
        swept->setValueNotifyingHost (fuzzValue (random));
        touched.insert (swept->paramID);

        for (int extra = random.nextInt (4); extra > 0; --extra)
        {
            auto* p = all[(size_t) random.nextInt ((int) all.size())];
            p->setValueNotifyingHost (fuzzValue (random));
            touched.insert (p->paramID);
        }
    });

    EXPECT_EQ ((int) touched.size(), 621);
    EXPECT_TRUE (rig.check.clean()) << rig.check.describe();

    const float tailPeak = rig.resetAndSettle (modulated);
    EXPECT_TRUE (rig.check.clean()) << rig.check.describe();
    EXPECT_LE (tailPeak, silenceFloor) << "output did not return to silence after the tail";
    EXPECT_LE (rig.differenceFromFreshInstance (0.2), transparencyTolerance) << "the defaults no longer pass the signal unchanged";
}
} // namespace

TEST_P (ValidationFuzz, RandomAutomationOfEveryParameterStaysBoundedAndLeavesNoTrace)
{
    runAutomationFuzz (GetParam().sampleRate, GetParam().channels, false);
}

/** The same with ten parameters modulated (every LFO kind, envelope followers on both sources),
    so automation also moves the values and ranges the modulation works on. */
TEST_P (ValidationFuzz, RandomAutomationOfModulatedParametersStaysBoundedAndLeavesNoTrace)
{
    runAutomationFuzz (GetParam().sampleRate, GetParam().channels, true);
}

//==============================================================================
TEST_P (ValidationFuzz, StormsOfEffectSwitchesLeaveNoEffectHalfFaded)
{
    const auto [rate, channels] = GetParam();
    FuzzRig rig (rate, channels, 77);
    const auto& switches = rig.parameters.enableSwitches;
    ASSERT_GE (switches.size(), 20u);

    juce::Random random (99 + (juce::int64) rate);
    std::vector<int> countdown (switches.size(), 1);

    // First every switch flips every 32 samples, faster than any crossfade completes; then each
    // flips after its own random 1..16 blocks, so flips land at every point of a crossfade.
    rig.run (2400, [&] (int index) {
        for (size_t s = 0; s < switches.size(); ++s)
        {
            if (index >= 600 && --countdown[s] > 0)
                continue;
            countdown[s] = 1 + random.nextInt (16);
            switches[s]->setValueNotifyingHost (switches[s]->getValue() > 0.5f ? 0.0f : 1.0f);
        }
    });

    EXPECT_TRUE (rig.check.clean()) << rig.check.describe();

    const float tailPeak = rig.resetAndSettle();
    EXPECT_LE (tailPeak, silenceFloor);
    EXPECT_LE (rig.differenceFromFreshInstance (0.2), transparencyTolerance) << "a switch storm left an effect engaged";
}

//==============================================================================
TEST_P (ValidationFuzz, PulsedTransportTriggersAndSlotStepsStayBounded)
{
    const auto [rate, channels] = GetParam();
    FuzzRig rig (rate, channels, 5);
    const auto& triggers = rig.parameters.triggers;

    // The five simple-looper, seven advanced-looper and seven test-player transport rows and the
    // two slot steps: if this count changes, a trigger was renamed or reshaped.
    ASSERT_EQ (triggers.size(), 21u);

    // The sources the triggers act on are switched on; the looper and the limiter swap places
    // now and then.
    rig.audio.run ([&] {
        for (const auto* id : { "testPlayerEnabled", "testGenEnabled", "delayEnabled", "reverbEnabled" })
            setPlain (*rig.parameters.find (id), 1.0f);
        setPlain (*rig.parameters.find ("testGenType"), 12.0f);   // a sine
        setPlain (*rig.parameters.find ("looperLimiterSwapped"), 1.0f);
    });

    juce::Random random (31 + (juce::int64) rate);

    // A pulse: up for one to three 32-sample blocks, then back to rest; several at once, some
    // retriggered while still up.
    std::vector<int> releaseAt (triggers.size(), -1);
    rig.run (3000, [&] (int index) {
        for (size_t t = 0; t < triggers.size(); ++t)
            if (releaseAt[t] == index)
            {
                triggers[t]->setValueNotifyingHost (0.0f);
                releaseAt[t] = -1;
            }

        for (int presses = random.nextInt (3); presses > 0; --presses)
        {
            const auto t = (size_t) random.nextInt ((int) triggers.size());
            triggers[t]->setValueNotifyingHost (1.0f);
            releaseAt[t] = index + 1 + random.nextInt (3);
        }

        if (index % 500 == 250)
            rig.parameters.find ("looperLimiterSwapped")->setValueNotifyingHost (random.nextBool() ? 1.0f : 0.0f);
    });

    EXPECT_TRUE (rig.check.clean()) << rig.check.describe();
}

INSTANTIATE_TEST_SUITE_P (EveryRate, ValidationFuzz, ::testing::ValuesIn (everyRateAlternatingLayouts()), rateCaseName);
