// Validation over the host conditions the processor must survive: every supported sample rate,
// block sizes from 1 to beyond what was prepared, mono and stereo, re-preparation at another rate
// without releaseResources(). Output must stay finite, inside the hard clip and free of
// subnormals, with every effect switched on and the input stage driven into the clip.

#include "validation/ValidationSupport.h"

#include <array>
#include <limits>

using namespace validation;

namespace
{

/** How the host hands over its blocks. */
struct BlockMode
{
    const char* name;
    int preparedSize;   // what prepareToPlay is told
    int hostSize;       // each block's size; 0: random 0..preparedSize, -1: larger than prepared
};

constexpr BlockMode blockModes[] = {
    { "1", 1, 1 },
    { "17", 17, 17 },
    { "64", 64, 64 },
    { "512", 512, 512 },
    { "2027", 2027, 2027 },
    { "4096", 4096, 4096 },
    { "random", 4096, 0 },
    { "largerThanPrepared", 64, -1 },
};

/** Size of the next host block in a mode; random sizes favour the small and odd ones hosts send
    around loop points and automation, including empty blocks. */
int nextBlockSize (const BlockMode& mode, juce::Random& random, int blockIndex)
{
    if (mode.hostSize > 0)
        return mode.hostSize;

    if (mode.hostSize == 0)
    {
        switch (random.nextInt (4))
        {
            case 0: return random.nextInt (17);
            case 1: return 1 + random.nextInt (256);
            default: return random.nextInt (mode.preparedSize + 1);
        }
    }

    static constexpr int larger[] = { 4096, 2027, 65, 64 * 7 + 1, 128 };
    return larger[blockIndex % (int) std::size (larger)];
}

/** Every effect on, the input gain high enough to reach the clip, feedback paths and makeup near
    their extremes; the octaver path with all five voices and its delayed dry path (at 22050 Hz the
    third-harmonic bank skips its bands above 0.45 of the rate), or the spectral path with all five
    voices at its default sizes and split computation, its dry path undelayed (the stretch's
    latency, 0.15 s, is longer than the loud part of a short stream). The tuner stays off: it mutes
    the output while it listens. */
enum class PitchPath
{
    octaver,
    spectral
};

constexpr PitchPath bothPitchPaths[] = { PitchPath::octaver, PitchPath::spectral };

const char* nameOf (PitchPath path) { return path == PitchPath::octaver ? "octaver patch" : "spectral patch"; }

void applyHotPatch (const ParameterCatalogue& parameters, PitchPath path = PitchPath::octaver)
{
    for (auto* p : parameters.enableSwitches)
        if (p->paramID != "tunerEnabled")
            p->setValueNotifyingHost (1.0f);

    for (const auto& [id, value] : std::initializer_list<std::pair<const char*, float>> {
             { "inputGain", 18.0f }, { "compMakeup", 24.0f }, { "comp2Makeup", 24.0f }, { "compRatio", 20.0f },
             { "flangerFeedback", 0.95f }, { "flanger2Feedback", -0.95f }, { "phaserFeedback", 0.95f },
             { "phaser2Feedback", -0.95f }, { "delayFeedback", 1.0f }, { "delayLeftTime", 30.0f },
             { "reverbRoomSize", 1.0f }, { "ampLowSaturation", 99.0f }, { "ampB", 99.0f }, { "ampWsMix", 1.0f },
             { "flt1FilterQ", 10.0f }, { "flt1LPFFreq", 2000.0f }, { "flt2HPFFreq", 200.0f }, { "flt2FilterQ", 10.0f },
             { "geq1Strength", 48.0f }, { "geq2Output", 12.0f }, { "psSemitones", 7.0f }, { "psOctMinus2", 1.0f }, { "psOctMinus1", 1.0f },
             { "psOctPlus1", 1.0f }, { "psOctPlus2", 1.0f }, { "psSignalsmithDry", 1.0f }, { "psSignalsmithDelayDry", 1.0f },
             { "psResampleCrossfadeMs", 20.0f }, { "outputGain", 12.0f },
             { "limiterThreshold", -60.0f }, { "limiterMakeup", 12.0f }, { "delayRightSamples", 999.0f },
             { "flangerMode", 1.0f }, { "flanger2Mode", 2.0f }, { "phaserMode", 1.0f }, { "phaser2Mode", 2.0f },
             { "phaserStages", 12.0f }, { "phaser2Stages", 12.0f }, { "wahQ", 20.0f }, { "wahMaxFreq", 22000.0f },
             { "wah2Q", 20.0f }, { "wah2MaxFreq", 22000.0f }, { "wahMix", 0.5f }, { "wah2Mix", 0.5f }, { "delaySpillover", 1.0f }, { "reverbSpillover", 1.0f },
             // tone section at its heaviest: 96 dB/oct cabinet sides, 121 graphic bands, 32
             // parametric bands at +-48 dB
             { "cabHPCascade", 3.0f }, { "cabLPCascade", 3.0f }, { "geq1Bands", 4.0f }, { "eq1Mode", 0.0f },
             { "eq2Mode", 1.0f }, { "peq2NumBands", 32.0f }, { "peq2GlobalGain", 48.0f } })
        setPlain (parameters, id, value);

    for (int band = 0; band < 32; ++band)
        setPlain (parameters, "peq2Gain" + juce::String (band), band % 2 == 0 ? 1.0f : -1.0f);

    if (path == PitchPath::spectral)
    {
        setPlain (parameters, "psAlgorithm", 1.0f);
        setPlain (parameters, "psSignalsmithSplitComputation", 1.0f);
        setPlain (parameters, "psSignalsmithDelayDry", 0.0f);
    }
}

struct GridCase
{
    double sampleRate;
    int channels;
};

std::string gridCaseName (const ::testing::TestParamInfo<GridCase>& info)
{
    return std::to_string ((int) info.param.sampleRate) + (info.param.channels == 1 ? "Mono" : "Stereo");
}

std::vector<GridCase> allGridCases()
{
    std::vector<GridCase> cases;
    for (const auto rate : allSampleRates)
        for (const int channels : { 1, 2 })
            cases.push_back ({ rate, channels });
    return cases;
}

/** Streams a loud stretch then silence (where decaying states would turn subnormal) through the
    processor in the mode's blocks; at least two blocks and 50 ms of each. */
OutputCheck streamLoudThenSilent (juce::AudioProcessor& processor, const BlockMode& mode, double sampleRate, int channels,
                                  juce::int64 seed)
{
    const int stretch = juce::jmax ((int) (0.05 * sampleRate), 2 * juce::jmax (mode.preparedSize, 4096 / 2));
    juce::Random random (seed);
    SignalSource source (seed, 0.7f);
    juce::AudioBuffer<float> buffer (channels, 4096);
    OutputCheck check;

    for (int phase = 0; phase < 2; ++phase)
    {
        for (int done = 0, index = 0; done < stretch; ++index)
        {
            const int n = juce::jmin (nextBlockSize (mode, random, index), stretch - done);
            buffer.setSize (channels, n, false, false, true);
            source.fill (buffer, n, sampleRate, phase == 1);
            processBlock (processor, buffer);
            check.add (buffer);
            done += juce::jmax (n, 1);   // an empty block still counts as a step
        }
    }

    return check;
}

class ValidationGrid : public ::testing::TestWithParam<GridCase>
{
};

} // namespace

//==============================================================================
TEST_P (ValidationGrid, EveryBlockModeGivesFiniteBoundedNormalOutput)
{
    const auto [rate, channels] = GetParam();

    for (const auto path : bothPitchPaths)
        for (const auto& mode : blockModes)
        {
            SCOPED_TRACE (juce::String ("blocks ") + mode.name + ", " + nameOf (path));

            auto processor = createProcessor (channels);
            ASSERT_NE (processor, nullptr);
            applyHotPatch (ParameterCatalogue (*processor), path);
            prepare (*processor, rate, mode.preparedSize);

            const auto check = streamLoudThenSilent (*processor, mode, rate, channels, 1000 + mode.preparedSize);
            EXPECT_TRUE (check.clean()) << check.describe();
            // The limiter ends the chain as a true ceiling: its threshold (-60 dB) plus its
            // makeup (+12 dB) is the loudest the patch can be, -48 dBFS.
            const float ceiling = juce::Decibels::decibelsToGain (-48.0f);
            EXPECT_GT (check.peak, 0.5f * ceiling) << "the hot patch should be audible";
            EXPECT_GE (processor->getLatencySamples(), 0);
        }
}

INSTANTIATE_TEST_SUITE_P (RatesAndLayouts, ValidationGrid, ::testing::ValuesIn (allGridCases()), gridCaseName);

//==============================================================================
/** Hosts change the rate or the block size by calling prepareToPlay again, often without
    releaseResources() in between. Each re-preparation must leave a working processor, and one
    that has streamed at other rates must afterwards sound exactly like a fresh instance prepared
    the same way: nothing prepared for the old rate or size may leak into the new stream. */
TEST (ValidationRePrepare, RateAndSizeChangesWithoutReleaseMatchAFreshInstance)
{
    struct Step
    {
        double rate;
        int block;
    };

    // Up and down in rate and size, ending where it matters most: a small block after a large one.
    constexpr Step steps[] = { { 44100.0, 512 }, { 192000.0, 4096 }, { 22050.0, 1 }, { 96000.0, 2027 },
                               { 48000.0, 64 }, { 88200.0, 17 }, { 44100.0, 4096 }, { 192000.0, 64 } };

    for (const auto path : bothPitchPaths)
        for (const int channels : { 1, 2 })
        {
            SCOPED_TRACE (juce::String (channels == 1 ? "mono, " : "stereo, ") + nameOf (path));

            auto reused = createProcessor (channels);
            ASSERT_NE (reused, nullptr);
            applyHotPatch (ParameterCatalogue (*reused), path);

            for (const auto& step : steps)
            {
                SCOPED_TRACE (juce::String (step.rate) + " Hz, " + juce::String (step.block) + " samples");
                prepare (*reused, step.rate, step.block);

                const BlockMode mode { "fixed", step.block, step.block };
                const auto check = streamLoudThenSilent (*reused, mode, step.rate, channels, 77);
                EXPECT_TRUE (check.clean()) << check.describe();
            }

            // The last preparation once more, then the same stream through both.
            const auto& last = steps[std::size (steps) - 1];
            prepare (*reused, last.rate, last.block);

            auto fresh = createProcessor (channels);
            ASSERT_NE (fresh, nullptr);
            applyHotPatch (ParameterCatalogue (*fresh), path);
            prepare (*fresh, last.rate, last.block);

            SignalSource sourceA (5, 0.3f), sourceB (5, 0.3f);
            juce::AudioBuffer<float> a (channels, last.block), b (channels, last.block);
            float worst = 0.0f;
            int worstBlock = -1;

            for (int block = 0; block < 200; ++block)
            {
                sourceA.fill (a, last.block, last.rate);
                sourceB.fill (b, last.block, last.rate);
                processBlock (*reused, a);
                processBlock (*fresh, b);

                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < last.block; ++i)
                        if (const float d = std::abs (a.getSample (ch, i) - b.getSample (ch, i)); d > worst)
                        {
                            worst = d;
                            worstBlock = block;
                        }
            }

            EXPECT_LE (worst, 1.0e-6f) << "largest difference from a fresh instance, first at block " << worstBlock;
        }
}

//==============================================================================
/** Hosts do hand over subnormal samples (the tail of another plug-in without flush-to-zero):
    they must not come out again, bypassed or processed. */
TEST (ValidationGridInput, SubnormalInputNeverLeavesAsSubnormal)
{
    for (const bool hot : { false, true })
        for (const int channels : { 1, 2 })
        {
            SCOPED_TRACE (juce::String (hot ? "every effect on, " : "defaults, ") + (channels == 1 ? "mono" : "stereo"));

            auto processor = createProcessor (channels);
            ASSERT_NE (processor, nullptr);
            const ParameterCatalogue parameters (*processor);
            if (hot)
                applyHotPatch (parameters);
            else
                setPlain (parameters, "limiterEnabled", 0.0f);   // the plainest path: straight through
            prepare (*processor, 48000.0, 256);

            juce::Random random (11);
            juce::AudioBuffer<float> buffer (channels, 256);
            OutputCheck check;
            for (int block = 0; block < 100; ++block)
            {
                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < 256; ++i)
                        buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * std::numeric_limits<float>::denorm_min() * 1000.0f);
                processBlock (*processor, buffer);
                check.add (buffer);
            }
            EXPECT_TRUE (check.clean()) << check.describe();
        }
}
