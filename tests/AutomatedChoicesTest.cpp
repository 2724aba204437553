// A choice or switch a host automates under sound (an EQ's band count, which EQ a slot runs, a
// sweep effect's mode or waveform, a compressor's automatic makeup, the right channel's polarity,
// and every other choice and switch of the parameter table) makes no click: the output never steps
// further between two samples than it does while the choice holds still. Once the change has
// settled the sound is the new choice's. The dynamics effects' knobs that set a gain (threshold,
// ratio, knee, parallel mix, makeup) are held to the same when a host or an LFO moves them.

#include "TestHelpers.h"
#include "core/ParameterDefinitions.h"
#include "dsp/shared/SwitchFade.h"
#include "dsp/tone/GraphicEQ.h"
#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

using namespace testhelpers;

namespace
{
using Settings = std::vector<std::pair<std::string, float>>;

constexpr double baseRate = 48000.0;
constexpr int basePeriod = 200; // 240 Hz at the base rate
constexpr float level = 0.5f;   // -6 dBFS

/** What the output is once the change has settled. */
enum class Settled
{
    Same,  // a fixed path's: it equals a processor started at `to`
    Heard, // an effect that moves (an LFO): it is heard, not its input
    Level  // as loud as a processor started at `to` (the parts the table finds for itself)
};

struct ChoiceCase
{
    std::string name;
    Settings settings;
    std::string choice;
    float from, to;
    bool shapedCurve; // the graphic EQs get a curve that is far from flat
    Settled settled;
    float allowance = 1.5f; // times the output's own largest step
};

void PrintTo (const ChoiceCase& c, std::ostream* os)
{
    *os << c.name;
}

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

std::unique_ptr<QsEffectAudioProcessor> processorFor (const ChoiceCase& c, double rate, int block, float choiceValue)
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

/** `length` samples of a 240 Hz sine through the processor from sample `start` on, in blocks; both outputs. */
Output play (QsEffectAudioProcessor& proc, int block, int start, int length)
{
    const int period = (int) std::lround (basePeriod * proc.getSampleRate() / baseRate);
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

/** The pitch shifter's spectral algorithm a fifth up, with its dry path heard beside it. */
Settings spectralPitch()
{
    return { { "psEnabled", 1.0f }, { "psAlgorithm", 1.0f }, { "psSemitones", 7.0f }, { "psSignalsmithDry", 0.5f },
             { "psSignalsmithFormantFactor", 1.5f } };
}

const ChoiceCase cases[] = {
    { "graphic EQ bands 31 to 10", { { "eq1Enabled", 1.0f } }, "geq1Bands", 2.0f, 0.0f, true, Settled::Same },
    // 121 narrow bands starting under sound still ring a little as they come in (0.023 to 0.033
    // here, against 0.73 to 0.88 with no fade).
    { "graphic EQ bands 10 to 121", { { "eq2Enabled", 1.0f } }, "geq2Bands", 0.0f, 4.0f, true, Settled::Same, 4.5f },
    { "EQ slot graphic to parametric", { { "eq1Enabled", 1.0f } }, "eq1Mode", 0.0f, 1.0f, true, Settled::Same },
    { "EQ slot parametric to graphic", { { "eq2Enabled", 1.0f } }, "eq2Mode", 1.0f, 0.0f, true, Settled::Same },
    { "flanger sine to triangle", { { "flangerEnabled", 1.0f }, { "flangerLeftRate", 1.3f } }, "flangerWaveform", 0.0f, 1.0f, false, Settled::Heard },
    { "flanger normal to barberpole", { { "flangerEnabled", 1.0f }, { "flangerLeftRate", 1.3f } }, "flangerMode", 0.0f, 1.0f, false, Settled::Heard },
    { "flanger2 barberpole down to normal", { { "flanger2Enabled", 1.0f }, { "flanger2LeftRate", 2.0f } }, "flanger2Mode", 2.0f, 0.0f, false, Settled::Heard },
    { "phaser triangle to sine", { { "phaserEnabled", 1.0f }, { "phaserFeedback", 0.7f } }, "phaserWaveform", 1.0f, 0.0f, false, Settled::Heard },
    { "phaser normal to barberpole", { { "phaserEnabled", 1.0f }, { "phaserFeedback", 0.7f } }, "phaserMode", 0.0f, 1.0f, false, Settled::Heard },
    { "phaser2 stages 4 to 12", { { "phaser2Enabled", 1.0f }, { "phaser2Feedback", 0.7f } }, "phaser2Stages", 4.0f, 12.0f, false, Settled::Heard },
    { "parametric EQ band peak to low-pass", parametricBands ("eq1", "peq1"), "peq1Type0", 8.0f, 11.0f, false, Settled::Same },
    { "parametric EQ band switched off", parametricBands ("eq1", "peq1"), "peq1Active0", 1.0f, 0.0f, false, Settled::Same },
    { "parametric EQ bands 2 to 0", parametricBands ("eq2", "peq2"), "peq2NumBands", 2.0f, 0.0f, false, Settled::Same },
    { "parametric EQ bands 0 to 2", parametricBands ("eq2", "peq2"), "peq2NumBands", 0.0f, 2.0f, false, Settled::Same },
    { "cabinet high-pass 12 to 96 dB", { { "cabEnabled", 1.0f }, { "cabHPFreq", 200.0f } }, "cabHPCascade", 0.0f, 3.0f, false, Settled::Same },
    { "cabinet low-pass 48 to 12 dB", { { "cabEnabled", 1.0f }, { "cabLPFreq", 3000.0f } }, "cabLPCascade", 2.0f, 0.0f, false, Settled::Same },
    // Already without a click: the tremolo's gain ramp; the delay's time, which glides to the
    // synchronised one.
    { "tremolo sine to square", { { "tremoloEnabled", 1.0f }, { "tremoloDepth", 1.0f } }, "tremoloWaveform", 0.0f, 2.0f, false, Settled::Heard },
    { "delay tempo sync on", { { "delayEnabled", 1.0f } }, "delayTempoSync", 0.0f, 1.0f, false, Settled::Heard },
    { "right channel polarity inverted", {}, "invertRight", 0.0f, 1.0f, false, Settled::Same },
    { "right channel polarity back", {}, "invertRight", 1.0f, 0.0f, false, Settled::Same },
    { "compressor automatic makeup on", { { "compEnabled", 1.0f } }, "compAutoMakeup", 0.0f, 1.0f, false, Settled::Same },
    { "compressor2 automatic makeup off", { { "comp2Enabled", 1.0f } }, "comp2AutoMakeup", 1.0f, 0.0f, false, Settled::Same },
    // The table below runs the pitch shifter's switches on the octaver; these the spectral one hears.
    { "spectral dry delayed", spectralPitch(), "psSignalsmithDelayDry", 0.0f, 1.0f, false, Settled::Level },
    { "spectral formant compensation on", spectralPitch(), "psSignalsmithFormantCompensate", 0.0f, 1.0f, false, Settled::Level },
    { "spectral split computation on", spectralPitch(), "psSignalsmithSplitComputation", 0.0f, 1.0f, false, Settled::Level },
};

// Every other choice and switch of the parameter table, found there, so that none is missed.

/** What makes a group heard, by the prefix its IDs start with (the longest that fits; "" for
    the processor's own), so that a change of its choices reaches the output. */
struct Group
{
    const char* prefix;
    Settings heard;
    bool shapedCurve = false;
};

const Group groups[] = {
    { "", {} },
    { "denoise", { { "denoiseEnabled", 1.0f } } },
    { "comp", { { "compEnabled", 1.0f } } },
    { "comp2", { { "comp2Enabled", 1.0f } } },
    { "limiter", { { "limiterEnabled", 1.0f }, { "limiterThreshold", -12.0f } } },
    { "flanger", { { "flangerEnabled", 1.0f }, { "flangerLeftRate", 1.3f }, { "flangerRightRate", 0.7f } } },
    { "flanger2", { { "flanger2Enabled", 1.0f }, { "flanger2LeftRate", 1.3f }, { "flanger2RightRate", 0.7f } } },
    { "phaser", { { "phaserEnabled", 1.0f }, { "phaserFeedback", 0.7f }, { "phaserRightRate", 0.4f } } },
    { "phaser2", { { "phaser2Enabled", 1.0f }, { "phaser2Feedback", 0.7f }, { "phaser2RightRate", 0.4f } } },
    { "wah", { { "wahEnabled", 1.0f } } },
    { "wah2", { { "wah2Enabled", 1.0f } } },
    { "tremolo", { { "tremoloEnabled", 1.0f }, { "tremoloDepth", 1.0f }, { "tremoloRightRate", 3.0f } } },
    { "ps", { { "psEnabled", 1.0f }, { "psOctPlus1", 0.5f }, { "psSignalsmithDry", 0.5f } } },
    { "flt1", { { "flt1Enabled", 1.0f }, { "flt1HPFFreq", 300.0f }, { "flt1LPFFreq", 2000.0f } } },
    { "flt2", { { "flt2Enabled", 1.0f }, { "flt2HPFFreq", 300.0f }, { "flt2LPFFreq", 2000.0f } } },
    { "eq1", { { "eq1Enabled", 1.0f } }, true },
    { "eq2", { { "eq2Enabled", 1.0f } }, true },
    { "geq1", { { "eq1Enabled", 1.0f } }, true },
    { "geq2", { { "eq2Enabled", 1.0f } }, true },
    { "peq1", parametricBands ("eq1", "peq1") },
    { "peq2", parametricBands ("eq2", "peq2") },
    { "amp", { { "ampEnabled", 1.0f }, { "ampLowSaturation", 20.0f }, { "ampMidSaturation", 20.0f } } },
    { "cab", { { "cabEnabled", 1.0f } } },
    { "reverb", { { "reverbEnabled", 1.0f } } },
    { "delay", { { "delayEnabled", 1.0f }, { "delayRightTime", 300.0f } } },
};

/** Choices and switches the table leaves out, by a part of their IDs: none of them is a sound's. */
const std::pair<const char*, const char*> leftOut[] = {
    { "selectSlot", "loads a comparison slot: the whole sound, set from the message thread, behind the slot's own fade" },
    { "testGen", "the test generator: a source, whose test signal starts and stops where it is asked" },
    { "testPlayer", "the test player: a source, whose file starts where it is asked" },
    { "looperDisplayLargeIcons", "the looper panel's look" },
    { "FFTMode", "the analyser's view" },
};

/** Switches of the table that still step, by ID, each with why it is left as it is. */
const std::pair<const char*, const char*> stepsAsMeant[] = {
    // The output moves in time by a latency that comes or goes with the switch (the host is told
    // the new one): the limiter's look-ahead, the pitch shifter's delay, the spectral stretch's
    // in place of the octaver's. A fade within one time line cannot hide that.
    { "limiterEnabled", "its look-ahead leaves the output with it" },
    { "psEnabled", "its delay comes and goes with it" },
    { "psAlgorithm", "the two algorithms' delays differ" },
    // Switched on, the reverb hears the sound from then on: its first reflections of a held
    // note start as those of any new note do.
    { "reverbEnabled", "its reflections start" },
};

const Group& groupOf (const juce::String& id)
{
    const Group* best = &groups[0];
    for (const auto& g : groups)
        if (id.startsWith (g.prefix) && std::strlen (g.prefix) > std::strlen (best->prefix))
            best = &g;
    return *best;
}

/** A later member of a numbered family (a parametric EQ band's type beyond band 0): the same
    code as the first member's. */
bool laterMemberOfAFamily (const juce::String& id)
{
    const auto number = id.substring (id.trimCharactersAtEnd ("0123456789").length());
    return number.isNotEmpty() && number != "0";
}

/** Every choice and switch of the table that no case above covers: from its default to the
    other end of its range, with its group heard (a note value with its tempo sync on). */
std::vector<ChoiceCase> tableCases()
{
    std::vector<ChoiceCase> found;
    for (const auto& parameter : qs::core::ParameterDefinitions::createParameterList())
    {
        const auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (parameter.get());
        if (choice == nullptr && dynamic_cast<const juce::AudioParameterBool*> (parameter.get()) == nullptr)
            continue;

        const auto id = parameter->paramID;
        const bool covered = std::any_of (std::begin (cases), std::end (cases), [&] (const ChoiceCase& c) { return id == c.choice.c_str(); });
        const bool excused = std::any_of (std::begin (leftOut), std::end (leftOut), [&] (const auto& entry) { return id.contains (entry.first); });
        if (covered || excused || laterMemberOfAFamily (id))
            continue;

        const auto& group = groupOf (id);
        auto settings = group.heard;
        if (id.contains ("NoteValue"))
            settings.emplace_back (juce::String (group.prefix).toStdString() + "TempoSync", 1.0f);

        const float from = parameter->convertFrom0to1 (parameter->getDefaultValue());
        const float last = choice != nullptr ? (float) (choice->choices.size() - 1) : 1.0f;
        const float to = from == last ? 0.0f : last;
        found.push_back ({ id.toStdString(), settings, id.toStdString(), from, to, group.shapedCurve, Settled::Level });
    }
    return found;
}

struct Run
{
    ChoiceCase choice;
    int block;
    double rate = baseRate;
};

void PrintTo (const Run& run, std::ostream* os)
{
    *os << run.choice.name << ", block " << run.block << ", " << run.rate << " Hz";
}

/** Choices and switches also heard at 96 and 192 kHz, where a fade or ramp of as many samples
    as at 48 kHz would be over in half or a quarter of the time. */
const char* const atHighRates[] = { "phaser2 stages 4 to 12", "cabinet high-pass 12 to 96 dB", "graphic EQ bands 10 to 121",
                                    "EQ slot parametric to graphic", "eq1Enabled", "eq2Enabled",
                                    "right channel polarity inverted", "right channel polarity back",
                                    "compressor automatic makeup on", "compressor2 automatic makeup off" };

std::vector<Run> runs()
{
    std::vector<ChoiceCase> every (std::begin (cases), std::end (cases));
    const auto found = tableCases();
    every.insert (every.end(), found.begin(), found.end());

    std::vector<Run> all;
    for (const auto& c : every)
    {
        for (int block : { 64, 512, 1024 })
            all.push_back ({ c, block });
        if (std::any_of (std::begin (atHighRates), std::end (atHighRates), [&] (const char* name) { return c.name == name; }))
            for (double rate : { 96000.0, 192000.0 })
                for (int block : { 64, 1024 })
                    all.push_back ({ c, block, rate });
    }
    return all;
}
} // namespace

class AutomatedChoice : public ::testing::TestWithParam<Run>
{
};

namespace
{
/** Plays the sine for `before` samples with the control at `from`, moves it to `to` between two
    blocks (the host's automation) and plays two seconds more: the output steps no further than
    `allowance` times its own largest step while the control holds still, and settles on the sound
    of the new value. */
void expectNoClickAndTheNewSound (const ChoiceCase& c, int block, double rate, int before)
{
    auto proc = processorFor (c, rate, block, c.from);

    const int after = 2 * (int) rate;
    const auto held = play (*proc, block, 0, before);
    setParam (*proc, c.choice, c.to); // the host's automation, between two blocks
    const auto changed = play (*proc, block, before, after);

    // A floor for outputs that hardly move, as strict at every rate: a smooth signal steps
    // half as far between two samples at twice the rate.
    const float stepFloor = 0.005f * (float) (baseRate / rate);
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

        ::testing::Test::RecordProperty ("step" + std::to_string (ch), std::to_string (stepAcross));
        ::testing::Test::RecordProperty ("bound" + std::to_string (ch), std::to_string (c.allowance * ownStep + stepFloor));
        EXPECT_LE (stepAcross, c.allowance * ownStep + stepFloor) << c.name << ", block " << block << ", " << rate << " Hz, channel " << ch
                                                         << ": the output steps by " << stepAcross
                                                         << " where the choice holds still it steps by " << ownStep;
    }

    if (c.settled == Settled::Heard)
    {
        // Settled: the effect is heard again, not its input.
        const int period = (int) std::lround (basePeriod * rate / baseRate);
        const auto input = sine (1, after, level, period, before);
        float largestDifference = 0.0f;
        for (size_t i = changed[0].size() / 2; i < changed[0].size(); ++i)
            largestDifference = std::max (largestDifference, std::abs (changed[0][i] - input.getSample (0, (int) i)));
        EXPECT_GT (largestDifference, 0.02f) << c.name << ", block " << block;
        return;
    }

    // Settled: the new choice's sound, as a processor that had it from the start gives it.
    auto reference = processorFor (c, rate, block, c.to);
    for (const char* prefix : { "geq1", "geq2" })
        reference->findEffect<qs::dsp::GraphicEQ> (prefix)->setSeedsFromString (
            proc->findEffect<qs::dsp::GraphicEQ> (prefix)->getSeedsAsString());
    const auto expected = play (*reference, block, 0, before + after);
    // Above 48 kHz the narrow low bands' poles sit so close to the unit circle that two
    // instances' single-precision histories part further than that: there the level says it.
    const bool sampleForSample = c.settled == Settled::Same && rate == baseRate;
    for (size_t ch = 0; ch < 2; ++ch)
    {
        const size_t settledFrom = sampleForSample ? changed[ch].size() - 4096 : changed[ch].size() / 2;
        float largestDifference = 0.0f;
        double power = 0.0, expectedPower = 0.0;
        for (size_t i = settledFrom; i < changed[ch].size(); ++i)
        {
            const float want = expected[ch][(size_t) before + i];
            largestDifference = std::max (largestDifference, std::abs (changed[ch][i] - want));
            power += (double) changed[ch][i] * changed[ch][i];
            expectedPower += (double) want * want;
        }

        if (sampleForSample)
            // (within the rounding of long cascades of narrow bands in single precision)
            EXPECT_LT (largestDifference, 1.0e-2f) << c.name << ", block " << block << ", channel " << ch;
        else
            // Within 1 dB (an LFO's phase or a tail may differ; the level may not).
            EXPECT_NEAR (10.0 * std::log10 ((power + 1.0e-9) / (expectedPower + 1.0e-9)), 0.0, 1.0)
                << c.name << ", block " << block << ", channel " << ch;
    }
}
} // namespace

TEST_P (AutomatedChoice, MakesNoClickAndSettlesOnTheNewChoice)
{
    const auto& [c, block, rate] = GetParam();
    for (const auto& [id, why] : stepsAsMeant)
        if (c.choice == id)
            GTEST_SKIP() << c.choice << " steps: " << why;

    // A second and a bit, so the switch falls inside a block and away from the LFOs' starts.
    expectNoClickAndTheNewSound (c, block, rate, (int) rate + 37 * block / 8 + 3);
}

/** The case's choice set by the host between two long blocks: how many samples into the block
    the output first departs from a twin whose choice holds still. */
class AutomatedChoiceInALongBlock : public ::testing::TestWithParam<ChoiceCase>
{
};

TEST_P (AutomatedChoiceInALongBlock, IsHeardFromWhereTheHostSetsIt)
{
    const auto& c = GetParam();
    constexpr int block = 4096;
    auto proc = processorFor (c, baseRate, block, c.from);
    auto twin = processorFor (c, baseRate, block, c.from);

    const int before = 12 * block;
    play (*proc, block, 0, before);
    play (*twin, block, 0, before);
    setParam (*proc, c.choice, c.to);
    const auto changed = play (*proc, block, before, block);
    const auto held = play (*twin, block, before, block);

    int departure = block;
    for (size_t ch = 0; ch < 2; ++ch)
        for (int i = 0; i < block; ++i)
            if (std::abs (changed[ch][(size_t) i] - held[ch][(size_t) i]) > 1.0e-6f)
            {
                departure = std::min (departure, i);
                break;
            }

    RecordProperty ("departure", departure);
    // Heard as the fade-out starts, or, where the old choice leaves its input as it is (no
    // bands, a flat curve), as the new one fades in once the fade-out's 256 samples are over.
    EXPECT_LE (departure, qs::dsp::SwitchFade::length) << c.name << ": the change is first heard " << departure << " samples ("
                              << 1000.0 * departure / baseRate << " ms) into the block the host set it at";
}

/** The cases heard at once; not the delay's (its time glides, and is heard in its echoes) nor
    the spectral pitch shifter's (it takes a change at its next analysis). */
std::vector<ChoiceCase> behindASwitchFade()
{
    std::vector<ChoiceCase> faded;
    for (const auto& c : cases)
        if (c.choice.rfind ("delay", 0) != 0 && c.choice.rfind ("psSignalsmith", 0) != 0)
            faded.push_back (c);
    return faded;
}

INSTANTIATE_TEST_SUITE_P (Table, AutomatedChoiceInALongBlock, ::testing::ValuesIn (behindASwitchFade()), [] (const auto& testCase) {
    return casenames::words (testCase.param.name);
});

namespace
{
std::string runName (const ::testing::TestParamInfo<Run>& testCase)
{
    const auto& run = testCase.param;
    return casenames::words (run.choice.name) + "_block" + std::to_string (run.block)
           + (run.rate == baseRate ? std::string() : "_" + std::to_string ((int) run.rate / 1000) + "kHz");
}
} // namespace

INSTANTIATE_TEST_SUITE_P (Table, AutomatedChoice, ::testing::ValuesIn (runs()), runName);

//==============================================================================
// A knob of the dynamics effects a host automates (a compressor's threshold, ratio, knee and
// parallel mix, the limiter's makeup) makes no click either, moved on a peak of the sine; the
// settled sound is a processor's started at the new value.
namespace
{
const ChoiceCase knobCases[] = {
    // The pre compressor as the fault was heard: -30 dB, automatic makeup; the post one alike.
    { "compressor threshold -30 to -10 dB", { { "compEnabled", 1.0f }, { "compAutoMakeup", 1.0f } }, "compThreshold", -30.0f, -10.0f, false, Settled::Same, 2.0f },
    { "compressor threshold -10 to -30 dB", { { "compEnabled", 1.0f }, { "compAutoMakeup", 1.0f } }, "compThreshold", -10.0f, -30.0f, false, Settled::Same, 2.0f },
    { "compressor ratio 4 to 20", { { "compEnabled", 1.0f }, { "compAutoMakeup", 1.0f }, { "compThreshold", -30.0f } }, "compRatio", 4.0f, 20.0f, false, Settled::Same, 2.0f },
    { "compressor parallel mix 0 to 1", { { "compEnabled", 1.0f }, { "compThreshold", -30.0f } }, "compParallelMix", 0.0f, 1.0f, false, Settled::Same, 2.0f },
    { "compressor2 threshold -30 to -10 dB", { { "comp2Enabled", 1.0f }, { "comp2AutoMakeup", 1.0f } }, "comp2Threshold", -30.0f, -10.0f, false, Settled::Same, 2.0f },
    { "compressor2 threshold -10 to -30 dB", { { "comp2Enabled", 1.0f }, { "comp2AutoMakeup", 1.0f } }, "comp2Threshold", -10.0f, -30.0f, false, Settled::Same, 2.0f },
    { "compressor2 ratio 20 to 2", { { "comp2Enabled", 1.0f }, { "comp2AutoMakeup", 1.0f }, { "comp2Threshold", -30.0f } }, "comp2Ratio", 20.0f, 2.0f, false, Settled::Same, 2.0f },
    { "compressor2 parallel mix 1 to 0.2", { { "comp2Enabled", 1.0f }, { "comp2Threshold", -30.0f } }, "comp2ParallelMix", 1.0f, 0.2f, false, Settled::Same, 2.0f },
    { "limiter makeup 0 to 12 dB", { { "limiterEnabled", 1.0f }, { "limiterThreshold", -12.0f } }, "limiterMakeup", 0.0f, 12.0f, false, Settled::Same, 2.0f },
    { "limiter makeup 12 to -12 dB", { { "limiterEnabled", 1.0f }, { "limiterThreshold", -12.0f } }, "limiterMakeup", 12.0f, -12.0f, false, Settled::Same, 2.0f },
    { "limiter threshold -1 to -20 dB", { { "limiterEnabled", 1.0f } }, "limiterThreshold", -1.0f, -20.0f, false, Settled::Same, 2.0f },
    { "limiter threshold -20 to -1 dB", { { "limiterEnabled", 1.0f } }, "limiterThreshold", -20.0f, -1.0f, false, Settled::Same, 2.0f },
};

/** Every knob at 48 kHz, and at 192 kHz, where a ramp of as many samples would be over in a
    quarter of the time. */
std::vector<Run> knobRuns()
{
    std::vector<Run> all;
    for (const auto& c : knobCases)
    {
        for (int block : { 64, 512, 1024, 4096 })
            all.push_back ({ c, block });
        for (int block : { 64, 4096 })
            all.push_back ({ c, block, 192000.0 });
    }
    return all;
}
} // namespace

class AutomatedKnob : public ::testing::TestWithParam<Run>
{
};

TEST_P (AutomatedKnob, MakesNoClickAndSettlesOnTheNewValue)
{
    const auto& [c, block, rate] = GetParam();
    // One second and a quarter period: the move comes on a peak of the sine.
    expectNoClickAndTheNewSound (c, block, rate, (int) rate + (int) std::lround (basePeriod * rate / baseRate) / 4);
}

INSTANTIATE_TEST_SUITE_P (Table, AutomatedKnob, ::testing::ValuesIn (knobRuns()), runName);

TEST (AutomatedKnobTest, AnLfoOnTheThresholdMakesNoClickAtBlockStarts)
{
    // The global LFO sweeps each compressor's threshold +-30 dB at about 16 Hz: the output's level
    // moves with it, but no block start steps it further than the sine at its loudest steps.
    for (const char* prefix : { "comp", "comp2" })
        for (int block : { 64, 512, 1024 })
        {
            const std::string p (prefix);
            auto proc = makeProcessor (baseRate, block, 2, [&] (QsEffectAudioProcessor& q) {
                setParam (q, p + "Enabled", 1.0f);
                setParam (q, p + "AutoMakeup", 1.0f);
                setParam (q, p + "Threshold", -30.0f);
            });
            qs::modulation::qsModulationSettings lfo;
            lfo.lfoEnabled = true;
            lfo.lfoDepth = 0.5f;
            lfo.rate = 2.0f;
            proc->modulationManager.setSettings (p + "Threshold", lfo);

            const auto out = play (*proc, block, 0, 2 * (int) baseRate);
            const auto& left = out[0];
            float loudest = 0.0f;
            for (size_t i = left.size() / 4; i < left.size(); ++i)
                loudest = std::max (loudest, std::abs (left[i]));
            const float ownStep = loudest * 2.0f * juce::MathConstants<float>::pi / (float) basePeriod;
            const float step = largestStep (left, left.size() / 4, left.size());
            ::testing::Test::RecordProperty (p + "step" + std::to_string (block), std::to_string (step));
            ::testing::Test::RecordProperty (p + "ownStep" + std::to_string (block), std::to_string (ownStep));
            EXPECT_LE (step, 2.0f * ownStep) << prefix << ", block " << block << ": steps by " << step
                                             << " where the sine at its loudest steps by " << ownStep;
        }
}

//==============================================================================
// A control that only scales the output (the right channel's polarity, a compressor's makeup
// or parallel mix, the limiter's makeup) moves it on a ramp that takes as long in time at
// 192 kHz as at 48 kHz, as the switch fades do: from the first sample that departs from a twin
// holding the old value to the last that departs from a processor started at the new one.
namespace
{
const char* const rampNames[] = { "right channel polarity inverted", "right channel polarity back",
                                  "compressor automatic makeup on",  "compressor2 automatic makeup off",
                                  "compressor parallel mix 0 to 1",  "compressor2 parallel mix 1 to 0.2",
                                  "limiter makeup 0 to 12 dB",       "limiter makeup 12 to -12 dB" };

std::vector<Run> rampRuns()
{
    std::vector<Run> all;
    const auto add = [&] (const ChoiceCase& c) {
        if (std::any_of (std::begin (rampNames), std::end (rampNames), [&] (const char* name) { return c.name == name; }))
            for (double rate : { baseRate, 192000.0 })
                for (int block : { 64, 4096 })
                    all.push_back ({ c, block, rate });
    };
    std::for_each (std::begin (cases), std::end (cases), add);
    std::for_each (std::begin (knobCases), std::end (knobCases), add);
    return all;
}
} // namespace

class AutomatedRamp : public ::testing::TestWithParam<Run>
{
};

TEST_P (AutomatedRamp, TakesAsLongInTimeAsAt48kHz)
{
    const auto& [c, block, rate] = GetParam();
    auto proc = processorFor (c, rate, block, c.from);
    auto twin = processorFor (c, rate, block, c.from);
    auto reference = processorFor (c, rate, block, c.to);

    const int before = 8 * 4096, after = 8 * 4096;
    play (*proc, block, 0, before);
    play (*twin, block, 0, before);
    play (*reference, block, 0, before);
    setParam (*proc, c.choice, c.to); // the host's automation, between two blocks
    const auto changed = play (*proc, block, before, after);
    const auto held = play (*twin, block, before, after);
    const auto expected = play (*reference, block, before, after);

    int first = after, last = -1;
    for (size_t ch = 0; ch < 2; ++ch)
        for (int i = 0; i < after; ++i)
        {
            const auto at = (size_t) i;
            if (std::abs (changed[ch][at] - held[ch][at]) > 1.0e-5f)
                first = std::min (first, i);
            if (std::abs (changed[ch][at] - expected[ch][at]) > 1.0e-5f)
                last = std::max (last, i);
        }

    ASSERT_GE (last, first) << c.name << ": the output never moves";
    const double ms = 1000.0 * (last - first + 1) / rate;
    const double atBaseRate = 1000.0 * qs::dsp::SwitchFade::length / baseRate;
    RecordProperty ("rampMs", std::to_string (ms));
    EXPECT_GE (ms, 0.95 * atBaseRate) << c.name << ", block " << block << ", " << rate << " Hz: the ramp takes " << ms
                                      << " ms, at 48 kHz " << atBaseRate << " ms";
    EXPECT_LE (ms, 1.05 * atBaseRate) << c.name << ", block " << block << ", " << rate << " Hz";
}

INSTANTIATE_TEST_SUITE_P (Table, AutomatedRamp, ::testing::ValuesIn (rampRuns()), runName);
