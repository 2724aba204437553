// A choice a host automates under sound (an EQ's band count, which EQ a slot runs, a sweep
// effect's mode or waveform) makes no click: the output never steps further between two
// samples than it does while the choice holds still. Once the change has settled the sound is
// the new choice's.

#include "TestHelpers.h"
#include "dsp/tone/GraphicEQ.h"
#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

using namespace testhelpers;

namespace
{
using Settings = std::vector<std::pair<std::string, float>>;

constexpr double rate = 48000.0;
constexpr int period = 200; // 240 Hz
constexpr float level = 0.5f; // -6 dBFS

struct ChoiceCase
{
    const char* name;
    Settings settings;
    const char* choice;
    float from, to;
    bool shapedCurve; // the graphic EQs get a curve that is far from flat
    bool linear;      // the settled output is a fixed filter's: it equals a processor started at `to`
    float allowance = 1.5f; // times the output's own largest step
};

void shapeCurves (QsEffectAudioProcessor& proc)
{
    for (const char* prefix : { "geq1", "geq2" })
    {
        auto* eq = proc.findEffect<qs::dsp::GraphicEQ> (prefix);
        ASSERT_NE (eq, nullptr);
        for (int band = 0; band < eq->getNumBands(); ++band)
            eq->setSeedsAtFrequency (eq->getBandFrequency (band), band % 2 == 0 ? 0.9f : -0.7f);
    }
}

std::unique_ptr<QsEffectAudioProcessor> processorFor (const ChoiceCase& c, int block, float choiceValue)
{
    auto proc = makeProcessor (rate, block, 2, [&] (QsEffectAudioProcessor& p) {
        for (const auto& [id, value] : c.settings)
            setParam (p, id, value);
        setParam (p, c.choice, choiceValue);
    });
    if (c.shapedCurve)
        shapeCurves (*proc);
    return proc;
}

using Output = std::array<std::vector<float>, 2>;

/** `length` samples of the sine through the processor from sample `start` on, in blocks; both outputs. */
Output play (QsEffectAudioProcessor& proc, int block, int start, int length)
{
    auto buffer = sine (2, length, level, period, start);
    for (int offset = 0; offset < length; offset += block)
    {
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), 2, offset, std::min (block, length - offset));
        process (proc, piece);
    }
    Output out;
    for (int ch = 0; ch < 2; ++ch)
        out[(size_t) ch].assign (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + length);
    return out;
}

float largestStep (const std::vector<float>& out, size_t from, size_t to)
{
    float largest = 0.0f;
    for (size_t i = std::max<size_t> (from, 1); i < to; ++i)
        largest = std::max (largest, std::abs (out[i] - out[i - 1]));
    return largest;
}

/** A parametric EQ in slot `selector` with two bands that shape the sine: +12 dB at it, -12 dB above it. */
Settings parametricBands (const std::string& selector, const std::string& eq)
{
    return { { selector + "Enabled", 1.0f }, { selector + "Mode", 1.0f }, { eq + "NumBands", 2.0f },
             { eq + "Freq0", 240.0f },       { eq + "Gain0", 0.5f },       { eq + "Freq1", 400.0f },
             { eq + "Gain1", -0.5f } };
}

const ChoiceCase cases[] = {
    { "graphic EQ bands 31 to 10", { { "eq1Enabled", 1.0f } }, "geq1Bands", 2.0f, 0.0f, true, true },
    // 121 narrow bands starting under sound still ring a little as they come in (0.023 to 0.033
    // here, against 0.73 to 0.88 with no fade).
    { "graphic EQ bands 10 to 121", { { "eq2Enabled", 1.0f } }, "geq2Bands", 0.0f, 4.0f, true, true, 4.5f },
    { "EQ slot graphic to parametric", { { "eq1Enabled", 1.0f } }, "eq1Mode", 0.0f, 1.0f, true, true },
    { "EQ slot parametric to graphic", { { "eq2Enabled", 1.0f } }, "eq2Mode", 1.0f, 0.0f, true, true },
    { "flanger sine to triangle", { { "flangerEnabled", 1.0f }, { "flangerLeftRate", 1.3f } }, "flangerWaveform", 0.0f, 1.0f, false, false },
    { "flanger normal to barberpole", { { "flangerEnabled", 1.0f }, { "flangerLeftRate", 1.3f } }, "flangerMode", 0.0f, 1.0f, false, false },
    { "flanger2 barberpole down to normal", { { "flanger2Enabled", 1.0f }, { "flanger2LeftRate", 2.0f } }, "flanger2Mode", 2.0f, 0.0f, false, false },
    { "phaser triangle to sine", { { "phaserEnabled", 1.0f }, { "phaserFeedback", 0.7f } }, "phaserWaveform", 1.0f, 0.0f, false, false },
    { "phaser normal to barberpole", { { "phaserEnabled", 1.0f }, { "phaserFeedback", 0.7f } }, "phaserMode", 0.0f, 1.0f, false, false },
    { "phaser2 stages 4 to 12", { { "phaser2Enabled", 1.0f }, { "phaser2Feedback", 0.7f } }, "phaser2Stages", 4.0f, 12.0f, false, false },
    { "parametric EQ band peak to low-pass", parametricBands ("eq1", "peq1"), "peq1Type0", 8.0f, 11.0f, false, true },
    { "parametric EQ band switched off", parametricBands ("eq1", "peq1"), "peq1Active0", 1.0f, 0.0f, false, true },
    { "parametric EQ bands 2 to 0", parametricBands ("eq2", "peq2"), "peq2NumBands", 2.0f, 0.0f, false, true },
    { "parametric EQ bands 0 to 2", parametricBands ("eq2", "peq2"), "peq2NumBands", 0.0f, 2.0f, false, true },
    { "cabinet high-pass 12 to 96 dB", { { "cabEnabled", 1.0f }, { "cabHPFreq", 200.0f } }, "cabHPCascade", 0.0f, 3.0f, false, true },
    { "cabinet low-pass 48 to 12 dB", { { "cabEnabled", 1.0f }, { "cabLPFreq", 3000.0f } }, "cabLPCascade", 2.0f, 0.0f, false, true },
    // Already without a click: the tremolo's gain ramp; the delay's time, which glides to the
    // synchronised one.
    { "tremolo sine to square", { { "tremoloEnabled", 1.0f }, { "tremoloDepth", 1.0f } }, "tremoloWaveform", 0.0f, 2.0f, false, false },
    { "delay tempo sync on", { { "delayEnabled", 1.0f } }, "delayTempoSync", 0.0f, 1.0f, false, false },
};

struct Run
{
    ChoiceCase choice;
    int block;
};

void PrintTo (const Run& run, std::ostream* os)
{
    *os << run.choice.name << ", block " << run.block;
}

std::vector<Run> runs()
{
    std::vector<Run> all;
    for (const auto& c : cases)
        for (int block : { 64, 512, 1024 })
            all.push_back ({ c, block });
    return all;
}
} // namespace

class AutomatedChoice : public ::testing::TestWithParam<Run>
{
};

TEST_P (AutomatedChoice, MakesNoClickAndSettlesOnTheNewChoice)
{
    const auto& [c, block] = GetParam();
    auto proc = processorFor (c, block, c.from);

    // A second and a bit, so the switch falls inside a block and away from the LFOs' starts.
    const int before = (int) rate + 37 * block / 8 + 3;
    const int after = 2 * (int) rate;
    const auto held = play (*proc, block, 0, before);
    setParam (*proc, c.choice, c.to); // the host's automation, between two blocks
    const auto changed = play (*proc, block, before, after);

    for (size_t ch = 0; ch < 2; ++ch)
    {
        // What the output steps by while the choice holds still: the last half second before
        // the change, the last second after it.
        const auto& h = held[ch];
        const auto& a = changed[ch];
        const float ownStep = std::max (largestStep (h, h.size() / 2, h.size()), largestStep (a, a.size() / 2, a.size()));
        std::vector<float> across (h.end() - 4096, h.end());
        across.insert (across.end(), a.begin(), a.begin() + 8192);
        const float stepAcross = largestStep (across, 1, across.size());

        EXPECT_LE (stepAcross, c.allowance * ownStep + 0.005f) << c.name << ", block " << block << ", channel " << ch
                                                         << ": the output steps by " << stepAcross
                                                         << " where the choice holds still it steps by " << ownStep;
    }

    if (c.linear)
    {
        // Settled: the new choice's sound, as a processor that had it from the start gives it.
        auto reference = processorFor (c, block, c.to);
        for (const char* prefix : { "geq1", "geq2" })
            reference->findEffect<qs::dsp::GraphicEQ> (prefix)->setSeedsFromString (
                proc->findEffect<qs::dsp::GraphicEQ> (prefix)->getSeedsAsString());
        const auto expected = play (*reference, block, 0, before + after);
        for (size_t ch = 0; ch < 2; ++ch)
        {
            float largestDifference = 0.0f;
            for (size_t i = changed[ch].size() - 4096; i < changed[ch].size(); ++i)
                largestDifference = std::max (largestDifference, std::abs (changed[ch][i] - expected[ch][(size_t) before + i]));
            // (within the rounding of long cascades of narrow bands in single precision)
            EXPECT_LT (largestDifference, 1.0e-2f) << c.name << ", block " << block << ", channel " << ch;
        }
    }
    else
    {
        // Settled: the effect is heard again, not its input.
        const auto input = sine (1, after, level, period, before);
        float largestDifference = 0.0f;
        for (size_t i = changed[0].size() / 2; i < changed[0].size(); ++i)
            largestDifference = std::max (largestDifference, std::abs (changed[0][i] - input.getSample (0, (int) i)));
        EXPECT_GT (largestDifference, 0.02f) << c.name << ", block " << block;
    }
}

INSTANTIATE_TEST_SUITE_P (Table, AutomatedChoice, ::testing::ValuesIn (runs()), [] (const auto& testCase) {
    return casenames::words (testCase.param.choice.name) + "_block" + std::to_string (testCase.param.block);
});
