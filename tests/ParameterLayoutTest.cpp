/*
 * Pins down the parameter layout as a host sees it: the number and kinds of parameters, their
 * order, ranges, skews, defaults, choice lists and display texts. The fixture builds a parameter
 * tree, and the tests reach into it either by host index through the parameter array or by ID
 * through the tree. The final test works on bare lists instead, calling the functions that add a
 * group directly to see how a prefix shapes IDs and names.
 */
#include "support/ParameterTreeHolder.h"
#include "core/ParameterDefinitions.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using qs::core::ParameterDefinitions;

namespace
{
using LayoutHolder = testsupport::ParameterTreeHolder;

// The base parameter class carries no ID, so the pointer is cast down to the class that does. The
// result is dereferenced unchecked, so every parameter passed in must derive from
// AudioProcessorParameterWithID.
juce::String idOf (juce::AudioProcessorParameter* p)
{
    return dynamic_cast<juce::AudioProcessorParameterWithID*> (p)->paramID;
}

// GoogleTest constructs a new fixture for each test, so a value changed in one test can't reach
// another.
class ParameterLayoutTest : public ::testing::Test
{
protected:
    LayoutHolder holder;
    // Bound to the holder's array, so holder has to stay declared above it: members are
    // initialised in declaration order.
    const juce::Array<juce::AudioProcessorParameter*>& params = holder.getParameters();

    // Yields null for an unknown ID. A dynamic_cast of null is null too, so one ASSERT_NE after
    // the cast catches both a missing ID and a wrong kind.
    juce::RangedAudioParameter* byId (const juce::String& id) { return holder.tree.getParameter (id); }
};
} // namespace

TEST_F (ParameterLayoutTest, CountsKindsAndUniqueIdsWithVersionHint)
{
    // The four totals below add up to this: 393 + 123 + 96 + 9 = 621. Adding a parameter means
    // changing this number, its kind's total and the ID count.
    ASSERT_EQ (params.size(), 621);

    int floats = 0, bools = 0, choices = 0, ints = 0;
    std::set<juce::String> ids;

    for (auto* p : params)
    {
        // A parameter of some other kind is counted nowhere, which leaves the totals short.
        if (dynamic_cast<juce::AudioParameterFloat*> (p) != nullptr) ++floats;
        else if (dynamic_cast<juce::AudioParameterBool*> (p) != nullptr) ++bools;
        else if (dynamic_cast<juce::AudioParameterChoice*> (p) != nullptr) ++choices;
        else if (dynamic_cast<juce::AudioParameterInt*> (p) != nullptr) ++ints;

        ids.insert (idOf (p));
        EXPECT_EQ (p->getVersionHint(), 1) << idOf (p);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_EQ (p->getLabel(), juce::String());
    }

    EXPECT_EQ (floats, 393);
    EXPECT_EQ (bools, 123);
    EXPECT_EQ (choices, 96);
    EXPECT_EQ (ints, 9);
    // The set drops duplicates, so two parameters sharing an ID would make it smaller than 621.
    EXPECT_EQ (ids.size(), 621u);
}

TEST_F (ParameterLayoutTest, GroupsStartAtTheirHostIndices)
{
    // First host index and first ID of every group, in host order.
    const std::pair<int, const char*> firsts[] = {
        { 0, "inputGain" },           { 7, "denoiseEnabled" },      { 12, "compThreshold" },
        { 25, "flangerMinDelay" },    { 38, "phaserMinFrequency" }, { 52, "wahPosition" },
        { 58, "tremoloLeftRate" },    { 67, "comp2Threshold" },     { 80, "flanger2MinDelay" },
        { 93, "phaser2MinFrequency" }, { 107, "wah2Position" },     { 113, "psAlgorithm" },
        { 133, "flt1HPFFreq" },       { 137, "eq1Enabled" },        { 140, "geq1Strength" },
        { 144, "peq1NumBands" },      { 308, "ampLowMidSplit" },    { 326, "flt2HPFFreq" },
        { 330, "peq2NumBands" },      { 494, "cabEnabled" },        { 535, "eq2Enabled" },
        { 538, "geq2Strength" },      { 542, "testPlayerEnabled" }, { 551, "testGenEnabled" },
        { 558, "reverbRoomSize" },    { 567, "delayLeftTime" },     { 580, "looperRecord" },
        { 589, "advLoopRecord" },     { 604, "globalModRate" },     { 608, "limiterThreshold" },
        { 613, "selectSlotA" },       { 620, "snapshotSlotNext" },
    };

    // The distance between neighbouring entries is the size of a group: PEQ1 runs from 144 to 308,
    // which is 164 parameters, and PEQ2 from 330 to 494, also 164. One parameter inserted into a
    // group shifts every later entry, so the first failing index points just past the change.
    for (const auto& [index, id] : firsts)
        EXPECT_EQ (idOf (params[index]), juce::String (id)) << "host index " << index;

    // Last IDs of groups that end where the next begins.
    EXPECT_EQ (idOf (params[6]), "learnNoise");
    EXPECT_EQ (idOf (params[307]), "peq1GlobalGain");
    EXPECT_EQ (idOf (params[534]), "cabVolume");
    EXPECT_EQ (idOf (params[541]), "geq2Bands");
}

TEST_F (ParameterLayoutTest, SkewPointThreeExactlyForFrequenciesAndSplits)
{
    int skewed = 0;

    for (auto* p : params)
    {
        const auto id = idOf (p);
        // Goes by the ID alone and is case-sensitive: "peq2Freq31" and "phaserMinFrequency" match
        // by "Freq", "ampLowMidSplit" by its ending.
        const bool isFrequency = id.contains ("Freq") || id.endsWith ("Split");

        if (auto* f = dynamic_cast<juce::AudioParameterFloat*> (p))
        {
            const bool hasSkew = juce::approximatelyEqual (f->range.skew, 0.3f);
            // Checks both directions: a frequency without the 0.3 skew fails, and so does any
            // other float that has it. Other skews are fine elsewhere, such as 0.4 on
            // globalModRate.
            EXPECT_EQ (hasSkew, isFrequency) << id;
            skewed += hasSkew ? 1 : 0;

            EXPECT_GE (f->get(), f->range.start) << id;
            EXPECT_LE (f->get(), f->range.end) << id;
        }
        else
        {
            EXPECT_FALSE (isFrequency) << id << " is not a float";
        }
    }

    // Catches what the loop can't: a parameter that loses both its frequency name and its skew
    // still satisfies the comparison above, but lowers this total.
    EXPECT_EQ (skewed, 96);
}

TEST_F (ParameterLayoutTest, SpotChecksOfRangesAndExactDefaults)
{
    struct Row { const char* id; float start, end, step, skew, def; };
    const Row rows[] = {
        { "inputGain", -48.0f, 48.0f, 0.01f, 1.0f, 0.0f },
        { "outputPan", -1.0f, 1.0f, 0.01f, 1.0f, 0.0f },
        { "peq2Freq31", 20.0f, 20000.0f, 1.0f, 0.3f, 1000.0f },
        { "cabHighShelfQ", 0.3f, 2.0f, 0.01f, 1.0f, 0.707f },
        { "cabPeak3Gain", -12.0f, 12.0f, 0.1f, 1.0f, -3.4f },
        { "cabPeak6Q", 0.3f, 8.0f, 0.01f, 1.0f, 6.6f },
        { "globalModRate", 0.0f, 99.0f, 0.01f, 0.4f, 7.83f },
        { "globalModSmoothing", 0.0f, 500.0f, 1.0f, 1.0f, 42.0f },
        { "testPlayerGain", -48.0f, 12.0f, 0.1f, 1.0f, 0.0f },
        { "snapshotSlotNext", 0.0f, 1.0f, 0.01f, 1.0f, 0.0f },
        { "geq1Q", 0.5f, 24.0f, 0.1f, 0.5f, 8.0f },
    };

    for (const auto& row : rows)
    {
        auto* f = dynamic_cast<juce::AudioParameterFloat*> (byId (row.id));
        ASSERT_NE (f, nullptr) << row.id;
        EXPECT_FLOAT_EQ (f->range.start, row.start) << row.id;
        EXPECT_FLOAT_EQ (f->range.end, row.end) << row.id;
        EXPECT_FLOAT_EQ (f->range.interval, row.step) << row.id;
        EXPECT_FLOAT_EQ (f->range.skew, row.skew) << row.id;
        // Compared exactly, unlike the range fields, which allow a few units of rounding. A
        // default such as 7.83 that had been converted to 0..1 and back through a skewed range
        // could come out slightly off and fail here.
        EXPECT_EQ (f->get(), row.def) << row.id << " default must be stored exactly";
    }

    auto* delay = dynamic_cast<juce::AudioParameterInt*> (byId ("delayRightSamples"));
    ASSERT_NE (delay, nullptr);
    EXPECT_EQ (delay->getRange().getStart(), 0);
    EXPECT_EQ (delay->getRange().getEnd(), 999);
    // Both ends are included, so 0 to 999 gives 1000 steps. The cast is needed because
    // AudioParameterInt overrides getNumSteps privately.
    EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (delay)->getNumSteps(), 1000);

    EXPECT_TRUE (dynamic_cast<juce::AudioParameterBool*> (byId ("selectSlotA"))->get());
    EXPECT_FALSE (dynamic_cast<juce::AudioParameterBool*> (byId ("selectSlotB"))->get());
    // The argument 100 is the maximum name length, ample for these names to come back uncut.
    EXPECT_EQ (byId ("peq1NumBands")->getName (100), "PEQ1 Num Bands");
    EXPECT_EQ (byId ("peq1Type0")->getName (100), "PEQ1 Band 0 Type");
    EXPECT_EQ (byId ("comp2Threshold")->getName (100), "Comp2 Threshold");
    EXPECT_EQ (byId ("psAlgorithm")->getName (100), "PS Algorithm");
    EXPECT_EQ (byId ("flt1HPFFreq")->getName (100), "FLT1 HPF Freq");
}

TEST_F (ParameterLayoutTest, ChoiceListsAndDefaults)
{
    struct Row { const char* id; const juce::StringArray& list; int defaultIndex; };
    const Row rows[] = {
        { "flangerLeftNoteValue", ParameterDefinitions::noteValueNamesByDuration(), 6 },
        { "tremoloLeftNoteValue", ParameterDefinitions::noteValueNamesByDuration(), 7 },
        { "delayLeftNoteValue", ParameterDefinitions::noteValueNamesByDuration(), 7 },
        { "psAlgorithm", ParameterDefinitions::pitchShiftAlgorithmNames(), 0 },
        { "peq1Type5", ParameterDefinitions::parametricEQFilterTypeNames(), 8 },
        { "cabHPCascade", ParameterDefinitions::cabCascadeNames(), 1 },
        { "cabLPCascade", ParameterDefinitions::cabCascadeNames(), 2 },
        { "looperMode", ParameterDefinitions::looperModeNames(), 0 },
        { "geq1Bands", ParameterDefinitions::graphicEQBandCountNames(), 2 },
        { "eq2Mode", ParameterDefinitions::eqModeNames(), 0 },
        { "eq1FFTMode", ParameterDefinitions::fftModeNames(), 0 },
        { "testGenType", ParameterDefinitions::testGeneratorTypeNames(), 0 },
        { "testGenSweepDir", ParameterDefinitions::sweepDirectionNames(), 0 },
    };

    for (const auto& row : rows)
    {
        auto* c = dynamic_cast<juce::AudioParameterChoice*> (byId (row.id));
        ASSERT_NE (c, nullptr) << row.id;
        // Compares the entries in order, so reordering a list fails as well as renaming. Order
        // matters because the parameter's value is an index into it.
        EXPECT_EQ (c->choices, row.list) << row.id;
        EXPECT_EQ (c->getIndex(), row.defaultIndex) << row.id;
    }

    EXPECT_EQ (ParameterDefinitions::noteValueNamesByDuration().size(), 16);
    // An index past the end of a StringArray gives an empty string, so a shortened list fails the
    // comparison instead of crashing.
    EXPECT_EQ (ParameterDefinitions::testGeneratorTypeNames()[19], "Step");
    EXPECT_EQ (ParameterDefinitions::parametricEQFilterTypeNames()[11], "LP");
}

TEST_F (ParameterLayoutTest, GlobalModNoteValueShowsNoteNamesClamped)
{
    auto* note = dynamic_cast<juce::AudioParameterInt*> (byId ("globalModNoteValue"));
    ASSERT_NE (note, nullptr);
    EXPECT_EQ (note->get(), 7);
    EXPECT_EQ (note->getCurrentValueAsText(), "1/4");

    const std::pair<int, const char*> texts[] = { { 0, "4/1" }, { 7, "1/4" }, { 15, "1/32" }, { -3, "4/1" }, { 20, "1/32" } };
    // Out-of-range indices take the nearest end: -3 reads like 0 ("4/1") and 20 like 15 ("1/32").
    for (const auto& [index, text] : texts)
        EXPECT_EQ (ParameterDefinitions::noteValueText (index), juce::String (text)) << index;

    // getText expects a normalised value, so index 15 is converted to 0..1 first; 0.0 on the next
    // line is the bottom of the range.
    EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (note)->getText (note->convertTo0to1 (15.0f), 100), "1/32");
    EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (note)->getText (0.0f, 100), "4/1");
}

TEST_F (ParameterLayoutTest, InstancedAdderFollowsItsPrefix)
{
    qs::core::ParameterList list;
    ParameterDefinitions::addPitchShifterParams (list, "xy");
    // The same size as the group starting at psAlgorithm, which spans host indices 113 to 132.
    ASSERT_EQ (list.size(), 20u);
    EXPECT_EQ (list.front()->paramID, "xyAlgorithm");
    // The prefix changes only the ID here; the display name keeps "PS". The compressor below
    // differs, as its prefix "comp9" also appears in the name as "Comp9".
    EXPECT_TRUE (list.front()->getName (100).startsWith ("PS "));

    // Emptied so that the size and front() checks below see only the compressor's parameters.
    list.clear();
    ParameterDefinitions::addCompressorParams (list, "comp9");
    // Matches both compressor groups in the layout: 12 to 24 and 67 to 79.
    ASSERT_EQ (list.size(), 13u);
    EXPECT_EQ (list.front()->paramID, "comp9Threshold");
    EXPECT_EQ (list.front()->getName (100), "Comp9 Threshold");
}
