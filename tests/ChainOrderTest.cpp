#include "TestHelpers.h"

#include <gtest/gtest.h>

using namespace testhelpers;

namespace
{
struct Levels
{
    float gate, filter1, filter2, limiter;
};

/** Runs a sine through the chain with both compressors adding `makeupDb` and returns the level
    each metered effect saw at its input. */
Levels levelsWithMakeup (float makeupDb)
{
    auto proc = makeProcessor (48000.0, 256, 2, [makeupDb] (QsEffectAudioProcessor& p) {
        for (const auto* prefix : { "comp", "comp2" })
        {
            const juce::String c (prefix);
            setParam (p, c + "Enabled", 1.0f);
            setParam (p, c + "Threshold", 0.0f);
            setParam (p, c + "Ratio", 1.0f);
            setParam (p, c + "AutoMakeup", 0.0f);
            setParam (p, c + "Makeup", makeupDb);
            setParam (p, c + "ParallelMix", 1.0f);
        }
        setParam (p, "denoiseEnabled", 1.0f);
        setParam (p, "flt1Enabled", 1.0f);
        setParam (p, "flt2Enabled", 1.0f);
        setParam (p, "limiterEnabled", 1.0f);
        setParam (p, "outputGain", -12.0f);
    });

    auto& gate = *proc->findEffect<qs::dsp::NoiseGate>();
    auto& filter1 = *proc->findEffect<qs::dsp::HpLpFilter> ("flt1");
    auto& filter2 = *proc->findEffect<qs::dsp::HpLpFilter> ("flt2");
    auto& limiter = *proc->findEffect<qs::dsp::Limiter>();
    for (auto* meter : { &gate.meter, &filter1.meter, &filter2.meter, &limiter.meter })
        meter->showLevels = true;

    for (int b = 0; b < 40; ++b)
    {
        auto block = sine (2, 256, 0.25f, 128, (juce::int64) b * 256);
        process (*proc, block);
    }

    return { gate.meter.inputPeak.load(), filter1.meter.inputPeak.load(), filter2.meter.inputPeak.load(), limiter.meter.inputPeak.load() };
}
} // namespace

// The sections run in a fixed order. The test marks the signal with the two compressors'
// make-up gain and reads the level each metered effect saw at its input: an effect after one
// compressor sees twice the level when both add 6 dB, one after both sees four times, one
// before them sees no change. A section moved elsewhere shows up as the wrong factor.
TEST (ChainOrderTest, SectionsRunPreToneToPostThenTheOutputStage)
{
    const auto flat = levelsWithMakeup (0.0f);
    const auto marked = levelsWithMakeup (6.0206f);

    EXPECT_NEAR (flat.gate, 0.25f, 0.005f);
    EXPECT_NEAR (marked.gate / flat.gate, 1.0f, 0.01f) << "the gate runs before the first compressor";
    EXPECT_NEAR (marked.filter1 / flat.filter1, 2.0f, 0.02f) << "the tone section runs after the first compressor";
    EXPECT_NEAR (marked.filter2 / flat.filter2, 2.0f, 0.02f) << "and before the second";
    EXPECT_NEAR (marked.limiter / flat.limiter, 4.0f, 0.04f) << "the limiter runs after the post section";
    EXPECT_NEAR (flat.limiter / flat.filter2, 0.25f, 0.01f) << "and after the -12 dB output gain";
}

TEST (ChainOrderTest, EveryEffectTurnsNanIntoFiniteAudioAndSilenceIntoSilence)
{
    // All effects that process audio, switched on with their defaults.
    auto proc = makeProcessor (48000.0, 128, 2, [] (QsEffectAudioProcessor& p) {
        for (const auto* id : { "denoiseEnabled", "compEnabled", "comp2Enabled", "flt1Enabled", "flt2Enabled", "limiterEnabled" })
            setParam (p, id, 1.0f);
        setParam (p, "flt1HPFFreq", 80.0f);
        setParam (p, "flt2LPFFreq", 8000.0f);
    });

    for (int b = 0; b < 10; ++b)
    {
        auto silence = constant (2, 128, 0.0f);
        process (*proc, silence);
        ASSERT_TRUE (isAllZero (silence)) << "block " << b;
    }

    auto poisoned = constant (2, 128, std::numeric_limits<float>::quiet_NaN());
    process (*proc, poisoned);

    for (int b = 0; b < 20; ++b)
    {
        auto block = sine (2, 128, 0.3f, 64, (juce::int64) b * 128);
        process (*proc, block);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 128; ++i)
                ASSERT_TRUE (std::isfinite (block.getSample (ch, i)));
        if (b == 19)
        {
            EXPECT_GT (block.getMagnitude (0, 128), 0.05f) << "the chain recovered from the NaN block";
        }
    }
}
