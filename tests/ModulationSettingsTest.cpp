/*
 * Checks the modulation record and its saved form, both as a value tree and as the "Modulation"
 * XML element, including what loading does with older or out-of-range attributes. A record goes
 * into a manager with setSettings, is written by createXml, turned into text, parsed and read back
 * by loadFromXml, and then compared as a whole or field by field. The tests for older forms skip
 * the saving half and feed hand-written attributes to a fresh manager through loadAttributes. Each
 * test builds its own manager, so no state passes between tests and they can run in any order.
 */
#include "modulation/qsModulationManager.h"
#include "modulation/qsModulationSettings.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using qs::modulation::CombineMode;
using qs::modulation::qsModulationManager;
using qs::modulation::qsModulationSettings;

namespace
{
/** A record with every field away from its default. */
qsModulationSettings everyFieldChanged()
{
    // A field lost on the way through a save comes back as its default, so it shows up only if the
    // value here differs from that default. Values must also stay inside what loading accepts, for
    // example waveform at most 8, noteValueIndex 0 to 15 and perlinOctaves 0 to 1, or the loaded
    // record would differ for the wrong reason.
    qsModulationSettings s;
    s.lfoEnabled = true;
    s.envEnabled = true;
    s.lfoDepth = 0.37f;
    s.lfoCombineMode = CombineMode::Divide;
    s.envCombineMode = CombineMode::Average;
    s.enabled = true;
    s.sourceType = 2;
    s.depth = 0.81f;
    s.smoothing = 1.75f;
    s.waveform = 8;
    s.rate = 0.123456f;
    s.noteValueIndex = 11;
    s.tempoSync = true;
    s.phase = 0.3333f;
    s.chaosAmount = 0.9f;
    s.perlinOctaves = 0.77f;
    s.perlinOffset = -12.5f;
    s.envAttackMs = 3.3f;
    s.envReleaseMs = 777.7f;
    s.envThreshold = 0.12f;
    s.envAmount = 2.5f;
    s.envSource = 1;
    s.envInvert = true;
    s.randomMode = 2;
    s.randomRate = 0.61f;
    s.randomSmoothness = 0.27f;
    return s;
}

/** Saves `manager` as text and loads it into a fresh manager, as a host round trip does. */
std::unique_ptr<qsModulationManager> roundTrip (const qsModulationManager& manager)
{
    // Going through text matters: it also exercises how floats are printed and parsed, which
    // handing the element straight to loadFromXml would not.
    const auto text = manager.createXml()->toString();
    const auto parsed = juce::parseXML (text);
    auto copy = std::make_unique<qsModulationManager>();
    copy->loadFromXml (parsed.get());
    return copy;
}

/** Loads one "Parameter" whose settings element carries `attributes`, and returns its record. */
qsModulationSettings loadAttributes (const juce::String& attributes)
{
    // The attributes are pasted in unescaped, so they must be well-formed XML. A missing quote
    // makes parseXML return null, which loadFromXml ignores, and the caller then sees a record
    // that was never loaded.
    const auto xml = juce::parseXML ("<Modulation><Parameter id=\"p\"><ModulationSettings " + attributes
                                     + "/></Parameter></Modulation>");
    qsModulationManager manager;
    manager.loadFromXml (xml.get());
    return manager.getSettings ("p");
}
} // namespace

//==============================================================================
TEST (ModulationSettingsTest, DefaultsAreInactive)
{
    const qsModulationSettings s;
    EXPECT_FALSE (s.isActive());
    // These numbers are also what a document gets for attributes it does not hold, so changing a
    // default changes how existing saves load.
    EXPECT_EQ (s.lfoDepth, 0.5f);
    EXPECT_EQ (s.envAmount, 1.0f);
    EXPECT_EQ (s.noteValueIndex, 7);
    EXPECT_EQ (s.rate, 0.5f);
    EXPECT_EQ (s.envReleaseMs, 100.0f);
}

// Pins property names, order and types together. A new field needs an entry in the name list at
// its position, the two counts of 26 raised, and a value in everyFieldChanged.
TEST (ModulationSettingsTest, TreeHasEveryFieldInOrderWithItsType)
{
    const auto tree = everyFieldChanged().toValueTree();
    EXPECT_EQ (tree.getType().toString(), "ModulationSettings");

    const char* names[] = { "lfoEnabled", "envEnabled", "lfoDepth", "lfoCombineMode", "envCombineMode", "enabled",
                            "sourceType", "depth", "smoothing", "waveform", "rate", "noteValueIndex", "tempoSync",
                            "phase", "chaosAmount", "perlinOctaves", "perlinOffset", "envAttackMs", "envReleaseMs",
                            "envThreshold", "envAmount", "envSource", "envInvert", "randomMode", "randomRate",
                            "randomSmoothness" };
    // An assertion rather than an expectation, because the loop below indexes both the tree and
    // the name list up to this count.
    ASSERT_EQ (tree.getNumProperties(), 26);

    for (int i = 0; i < 26; ++i)
    {
        const juce::String name (names[i]);
        EXPECT_EQ (tree.getPropertyName (i).toString(), name);
        const auto& v = tree[tree.getPropertyName (i)];

        // The expected type is worked out from the name. endsWith is case-sensitive, so "enabled"
        // is not caught by "Enabled" and needs its own test. "Mode" covers lfoCombineMode,
        // envCombineMode and randomMode, which shows that the combine enums are stored as
        // integers. Whatever matches neither branch must be a double.
        if (name.endsWith ("Enabled") || name == "enabled" || name == "tempoSync" || name == "envInvert")
            EXPECT_TRUE (v.isBool()) << names[i];
        else if (name.endsWith ("Mode") || name == "sourceType" || name == "waveform" || name == "noteValueIndex"
                 || name == "envSource")
            EXPECT_TRUE (v.isInt()) << names[i];
        else
            EXPECT_TRUE (v.isDouble()) << names[i];
    }
}

TEST (ModulationSettingsTest, RecordRoundTripsThroughItsTree)
{
    const auto original = everyFieldChanged();
    qsModulationSettings copy;
    copy.fromValueTree (original.toValueTree());
    EXPECT_TRUE (copy == original);

    // The copy still holds the changed values at this point, so equality with a default record
    // proves that an invalid tree resets the fields instead of leaving them alone.
    copy.fromValueTree (juce::ValueTree());
    EXPECT_TRUE (copy == qsModulationSettings());
}

//==============================================================================
// The "Modulation" element

struct FieldChange
{
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char* name;
    // Runs on a record whose LFO is already switched on. It may alter one field or replace the
    // whole record, as "everything" does, but the result must stay active or it would not be
    // saved.
    std::function<void (qsModulationSettings&)> change;
};

class ModulationXmlFieldTest : public ::testing::TestWithParam<FieldChange>
{
};

// Changes one field at a time, so a failure names the field that was lost. The whole record is
// compared, which also catches a field that disturbs another: "enabled" and "sourceType" belong to
// the older form and must not trigger its conversion here.
TEST_P (ModulationXmlFieldTest, EachFieldSurvivesSaveAndLoad)
{
    qsModulationSettings s;
    s.lfoEnabled = true; // active, so it is written
    GetParam().change (s);

    qsModulationManager manager;
    manager.setSettings ("someParam", s);
    const auto copy = roundTrip (manager);
    EXPECT_TRUE (copy->getSettings ("someParam") == s) << GetParam().name;
}

// There is one case for each field except lfoEnabled, which the test body itself sets, plus one
// with everything changed. The envAmount case uses 0 to show that a stored zero is kept and not
// taken for a missing value.
INSTANTIATE_TEST_SUITE_P (
    EveryField, ModulationXmlFieldTest,
    ::testing::Values (
        FieldChange { "envEnabled", [] (auto& s) { s.envEnabled = true; } },
        FieldChange { "lfoDepth", [] (auto& s) { s.lfoDepth = 0.123f; } },
        FieldChange { "lfoCombineMode", [] (auto& s) { s.lfoCombineMode = CombineMode::Multiply; } },
        FieldChange { "envCombineMode", [] (auto& s) { s.envCombineMode = CombineMode::Subtract; } },
        FieldChange { "enabled", [] (auto& s) { s.enabled = true; } },
        FieldChange { "sourceType", [] (auto& s) { s.sourceType = 1; } },
        FieldChange { "depth", [] (auto& s) { s.depth = 0.9f; } },
        FieldChange { "smoothing", [] (auto& s) { s.smoothing = 3.25f; } },
        FieldChange { "waveform", [] (auto& s) { s.waveform = 6; } },
        FieldChange { "rate", [] (auto& s) { s.rate = 0.0123f; } },
        FieldChange { "noteValueIndex", [] (auto& s) { s.noteValueIndex = 14; } },
        FieldChange { "tempoSync", [] (auto& s) { s.tempoSync = true; } },
        FieldChange { "phase", [] (auto& s) { s.phase = 0.71f; } },
        FieldChange { "chaosAmount", [] (auto& s) { s.chaosAmount = 0.05f; } },
        FieldChange { "perlinOctaves", [] (auto& s) { s.perlinOctaves = 1.0f; } },
        FieldChange { "perlinOffset", [] (auto& s) { s.perlinOffset = 99.9f; } },
        FieldChange { "envAttackMs", [] (auto& s) { s.envAttackMs = 0.5f; } },
        FieldChange { "envReleaseMs", [] (auto& s) { s.envReleaseMs = 1500.0f; } },
        FieldChange { "envThreshold", [] (auto& s) { s.envThreshold = 0.333f; } },
        FieldChange { "envAmount", [] (auto& s) { s.envAmount = 0.0f; } },
        FieldChange { "envSource", [] (auto& s) { s.envSource = 1; } },
        FieldChange { "envInvert", [] (auto& s) { s.envInvert = true; } },
        FieldChange { "randomMode", [] (auto& s) { s.randomMode = 3; } },
        FieldChange { "randomRate", [] (auto& s) { s.randomRate = 0.01f; } },
        FieldChange { "randomSmoothness", [] (auto& s) { s.randomSmoothness = 0.99f; } },
        FieldChange { "everything", [] (auto& s) { s = everyFieldChanged(); } }),
    [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });

// Ids are added out of order, with two that differ only in case and one inactive record, so that
// sorting, case handling and filtering all show in one document.
TEST (ModulationXmlTest, WritesGlobalFirstThenActiveRecordsInIdOrder)
{
    qsModulationManager manager;
    auto& engine = manager.getEngine();
    engine.setGlobalRate (12.5f);
    engine.setGlobalSmoothing (80.0f);
    engine.setGlobalTempoSync (true);
    engine.setGlobalNoteValueIndex (10);

    qsModulationSettings active;
    active.envEnabled = true;
    qsModulationSettings inactive;
    inactive.lfoEnabled = true;
    // A depth of zero makes the record inactive although its LFO is switched on.
    inactive.lfoDepth = 0.0f;

    manager.setSettings ("zeta", active);
    manager.setSettings ("Alpha", active);
    manager.setSettings ("beta", inactive);
    manager.setSettings ("alpha", active);

    const auto xml = manager.createXml();
    ASSERT_TRUE (xml->hasTagName ("Modulation"));
    // One "Global" and three "Parameter" elements: "beta" is left out.
    ASSERT_EQ (xml->getNumChildElements(), 4);

    const auto* global = xml->getChildElement (0);
    EXPECT_TRUE (global->hasTagName ("Global"));
    ASSERT_EQ (global->getNumAttributes(), 4);
    EXPECT_EQ (global->getAttributeName (0), "rate");
    EXPECT_EQ (global->getAttributeName (1), "smoothing");
    EXPECT_EQ (global->getAttributeName (2), "tempoSync");
    EXPECT_EQ (global->getAttributeName (3), "noteValueIndex");
    EXPECT_DOUBLE_EQ (global->getDoubleAttribute ("rate"), 12.5);
    EXPECT_DOUBLE_EQ (global->getDoubleAttribute ("smoothing"), 80.0);
    // Read as a string because the exact text is part of the format: switches are written as 1 or
    // 0, not as true or false.
    EXPECT_EQ (global->getStringAttribute ("tempoSync"), "1");
    EXPECT_EQ (global->getIntAttribute ("noteValueIndex"), 10);

    // "Alpha" and "alpha" are separate records, and the upper-case one comes first. The order in
    // which they were set, zeta first, has no influence.
    const juce::StringArray expectedOrder { "Alpha", "alpha", "zeta" };
    for (int i = 0; i < 3; ++i)
    {
        const auto* p = xml->getChildElement (i + 1);
        EXPECT_TRUE (p->hasTagName ("Parameter"));
        EXPECT_EQ (p->getStringAttribute ("id"), expectedOrder[i]);
        ASSERT_EQ (p->getNumChildElements(), 1);
        EXPECT_TRUE (p->getChildElement (0)->hasTagName ("ModulationSettings"));
        EXPECT_EQ (p->getChildElement (0)->getStringAttribute ("envEnabled"), "1");
        EXPECT_EQ (p->getChildElement (0)->getStringAttribute ("lfoEnabled"), "0");
    }

    const auto copy = roundTrip (manager);
    EXPECT_FLOAT_EQ (copy->getEngine().getGlobalRate(), 12.5f);
    EXPECT_FLOAT_EQ (copy->getEngine().getGlobalSmoothing(), 80.0f);
    EXPECT_TRUE (copy->getEngine().getGlobalTempoSync());
    EXPECT_EQ (copy->getEngine().getGlobalNoteValueIndex(), 10);
    EXPECT_EQ (copy->getParameterIDsWithSettings(), expectedOrder);
    EXPECT_FALSE (copy->hasSettings ("beta")); // inactive records are not saved
}

TEST (ModulationXmlTest, LoadingReplacesEveryRecordAndSkipsBrokenEntries)
{
    qsModulationManager manager;
    qsModulationSettings s;
    s.lfoEnabled = true;
    manager.setSettings ("old", s);
    // A value other than the default of 1, so that a reset during loading would be noticed.
    manager.getEngine().setGlobalRate (3.0f);

    // Only two entries are usable. A "Parameter" with no id, an empty id or no child is skipped,
    // and so is an element with another tag. The tag of the settings child is not checked, so
    // "Whatever" loads like any other. "old" is missing from the document and must disappear.
    const auto xml = juce::parseXML (R"(<Modulation>
        <Parameter id="kept"><ModulationSettings lfoEnabled="1" lfoDepth="0.25"/></Parameter>
        <Parameter><ModulationSettings lfoEnabled="1"/></Parameter>
        <Parameter id=""><ModulationSettings lfoEnabled="1"/></Parameter>
        <Parameter id="noChild"/>
        <Other id="ignored"><ModulationSettings lfoEnabled="1"/></Other>
        <Parameter id="anyTag"><Whatever lfoEnabled="0" envEnabled="1" envAmount="0.5"/></Parameter>
      </Modulation>)");
    manager.loadFromXml (xml.get());

    EXPECT_FLOAT_EQ (manager.getEngine().getGlobalRate(), 3.0f); // no "Global": unchanged
    EXPECT_EQ (manager.getParameterIDsWithSettings(), (juce::StringArray { "anyTag", "kept" }));
    EXPECT_FLOAT_EQ (manager.getSettings ("kept").lfoDepth, 0.25f);
    EXPECT_TRUE (manager.getSettings ("anyTag").envEnabled);
    EXPECT_FLOAT_EQ (manager.getSettings ("anyTag").envAmount, 0.5f);
}

TEST (ModulationXmlTest, ElementsWithAnotherTagOrNullChangeNothing)
{
    qsModulationManager manager;
    qsModulationSettings s;
    s.lfoEnabled = true;
    manager.setSettings ("p", s);
    manager.getEngine().setGlobalRate (3.0f);

    // The content would load under a "Modulation" root, so only the root's tag can be what keeps
    // it out. A rejected element must not clear the existing records either.
    const auto other = juce::parseXML (R"(<Parameters><Global rate="50"/><Parameter id="q"><ModulationSettings lfoEnabled="1"/></Parameter></Parameters>)");
    manager.loadFromXml (other.get());
    manager.loadFromXml (nullptr);

    EXPECT_TRUE (manager.hasSettings ("p"));
    EXPECT_FALSE (manager.hasSettings ("q"));
    EXPECT_FLOAT_EQ (manager.getEngine().getGlobalRate(), 3.0f);
}

// A "Global" element without attributes gives the defaults, whereas a document without the element
// leaves the engine's values as they were.
TEST (ModulationXmlTest, GlobalAttributesTakeDefaultsAndAreClamped)
{
    qsModulationManager manager;
    const auto empty = juce::parseXML ("<Modulation><Global/></Modulation>");
    manager.loadFromXml (empty.get());
    EXPECT_FLOAT_EQ (manager.getEngine().getGlobalRate(), 1.0f);
    EXPECT_FLOAT_EQ (manager.getEngine().getGlobalSmoothing(), 0.0f);
    EXPECT_FALSE (manager.getEngine().getGlobalTempoSync());
    EXPECT_EQ (manager.getEngine().getGlobalNoteValueIndex(), 7);

    // Each number is moved to the nearest end of its range: 500 becomes 99, -3 becomes 0 and note
    // index 40 becomes 15.
    const auto wild = juce::parseXML (R"(<Modulation><Global rate="500" smoothing="-3" tempoSync="1" noteValueIndex="40"/></Modulation>)");
    manager.loadFromXml (wild.get());
    EXPECT_FLOAT_EQ (manager.getEngine().getGlobalRate(), 99.0f);
    EXPECT_FLOAT_EQ (manager.getEngine().getGlobalSmoothing(), 0.0f);
    EXPECT_TRUE (manager.getEngine().getGlobalTempoSync());
    EXPECT_EQ (manager.getEngine().getGlobalNoteValueIndex(), 15);
}

//==============================================================================
// Older forms

TEST (ModulationLegacyTest, RandomSourceBecomesAnLfoWaveform)
{
    // With neither lfoEnabled nor envEnabled present, "enabled" and "sourceType" decide. Source 2
    // turns the LFO on, takes depth as its depth and randomRate as its rate, and mode 3 gives
    // waveform 5 + 3 = 8. The older fields keep their stored values beside the converted ones.
    const auto s = loadAttributes (R"(enabled="1" sourceType="2" randomMode="3" randomRate="0.25" depth="0.4")");
    EXPECT_TRUE (s.lfoEnabled);
    EXPECT_FALSE (s.envEnabled);
    EXPECT_FLOAT_EQ (s.lfoDepth, 0.4f);
    EXPECT_EQ (s.waveform, 8);
    EXPECT_FLOAT_EQ (s.rate, 0.25f);
    EXPECT_TRUE (s.enabled);
    EXPECT_EQ (s.sourceType, 2);
    EXPECT_FLOAT_EQ (s.depth, 0.4f);
    EXPECT_EQ (s.randomMode, 3);
    EXPECT_FLOAT_EQ (s.randomRate, 0.25f);
}

TEST (ModulationLegacyTest, EachRandomModeMapsToItsWaveform)
{
    // Modes 0 to 3 map to waveform 5 + mode. Modes outside that range, here 4 and -1, fall back to
    // 5 and are not clamped to the nearest mode.
    const std::pair<int, int> modes[] = { { 0, 5 }, { 1, 6 }, { 2, 7 }, { 3, 8 }, { 4, 5 }, { -1, 5 } };
    for (const auto& [mode, waveform] : modes)
        EXPECT_EQ (loadAttributes ("enabled=\"1\" sourceType=\"2\" randomMode=\"" + juce::String (mode) + "\"").waveform,
                   waveform)
            << mode;

    // Without "randomRate" the rate is its default; a stored "waveform" wins over the mode.
    EXPECT_FLOAT_EQ (loadAttributes (R"(enabled="1" sourceType="2" randomMode="1")").rate, 0.5f);
    // Mode 1 alone would give waveform 6.
    EXPECT_EQ (loadAttributes (R"(enabled="1" sourceType="2" randomMode="1" waveform="2")").waveform, 2);
}

// The older depth of 0.5 becomes an amount of 0.5 × 9 = 4.5, which replaces the default amount of
// 1.
TEST (ModulationLegacyTest, EnvelopeSourceBecomesTheFollowerWithNineTimesTheDepth)
{
    const auto s = loadAttributes (R"(enabled="1" sourceType="1" depth="0.5")");
    EXPECT_TRUE (s.envEnabled);
    EXPECT_FALSE (s.lfoEnabled);
    EXPECT_FLOAT_EQ (s.envAmount, 4.5f);

    // A stored amount wins.
    EXPECT_FLOAT_EQ (loadAttributes (R"(enabled="1" sourceType="1" depth="0.5" envAmount="0.7")").envAmount, 0.7f);
}

TEST (ModulationLegacyTest, LfoSourceAndSwitchedOffOrUnknownSources)
{
    const auto lfoSource = loadAttributes (R"(enabled="1" sourceType="0" depth="0.3")");
    EXPECT_TRUE (lfoSource.lfoEnabled);
    EXPECT_FLOAT_EQ (lfoSource.lfoDepth, 0.3f);

    // Switched off, or with a source number that is not known, neither modulator starts and the
    // depth of 0.3 is not carried over: both amounts stay at their defaults.
    for (const auto* attributes : { R"(enabled="0" sourceType="1" depth="0.3")", R"(enabled="1" sourceType="5" depth="0.3")" })
    {
        const auto s = loadAttributes (attributes);
        EXPECT_FALSE (s.lfoEnabled) << attributes;
        EXPECT_FALSE (s.envEnabled) << attributes;
        EXPECT_FLOAT_EQ (s.lfoDepth, 0.5f) << attributes;
        EXPECT_FLOAT_EQ (s.envAmount, 1.0f) << attributes;
    }
}

TEST (ModulationLegacyTest, RateInHertzBecomesAClampedMultiplier)
{
    // The multiplier is the old rate divided by 20 and limited to 0 to 1: 5 gives 0.25, 30 gives
    // 1.5 and is cut to 1, and -4 ends at 0. A stored "rate" is used as it is and the old one
    // ignored.
    const std::pair<const char*, float> cases[] = { { R"(rateHz="30")", 1.0f },
                                                    { R"(rateHz="5")", 0.25f },
                                                    { R"(rateHz="-4")", 0.0f },
                                                    { R"(rateHz="30" rate="0.125")", 0.125f } };
    for (const auto& [attributes, expected] : cases)
        EXPECT_FLOAT_EQ (loadAttributes (juce::String ("lfoEnabled=\"1\" ") + attributes).rate, expected) << attributes;
}

TEST (ModulationLegacyTest, WaveformOutsideTheListBecomesSine)
{
    // The last valid waveform is 8. An index beyond it, such as 9, falls back to 0 instead of
    // being clamped to 8, unlike the note index.
    const std::pair<int, int> cases[] = { { 12, 0 }, { 9, 0 }, { 8, 8 }, { 0, 0 }, { -1, 0 } };
    for (const auto& [stored, expected] : cases)
        EXPECT_EQ (loadAttributes ("lfoEnabled=\"1\" waveform=\"" + juce::String (stored) + "\"").waveform, expected) << stored;
}

// The number is the reverse of the flag: 0 becomes source 1 and 1 becomes source 0. A stored
// envSource wins over the flag, and with neither present the source is 0.
TEST (ModulationLegacyTest, PreOrPostSourceFlagBecomesTheSourceNumber)
{
    EXPECT_EQ (loadAttributes (R"(envEnabled="1" lfoEnabled="0" envSourcePre="0")").envSource, 1);
    EXPECT_EQ (loadAttributes (R"(envEnabled="1" lfoEnabled="0" envSourcePre="1")").envSource, 0);
    EXPECT_EQ (loadAttributes (R"(envEnabled="1" lfoEnabled="0" envSourcePre="0" envSource="0")").envSource, 0);
    EXPECT_EQ (loadAttributes (R"(envEnabled="1" lfoEnabled="0")").envSource, 0);
}

TEST (ModulationLegacyTest, CurrentFormIgnoresTheOlderSwitch)
{
    // If the older switch were still followed, source 2 with mode 3 would turn the LFO on with
    // waveform 8 and depth 0.9. With the newer switches present, even one stored as 0, the old
    // fields convert nothing.
    const auto s = loadAttributes (R"(lfoEnabled="0" envEnabled="1" enabled="1" sourceType="2" randomMode="3" depth="0.9")");
    EXPECT_FALSE (s.lfoEnabled);
    EXPECT_TRUE (s.envEnabled);
    EXPECT_EQ (s.waveform, 0);
    EXPECT_FLOAT_EQ (s.lfoDepth, 0.5f);
    EXPECT_FLOAT_EQ (s.envAmount, 1.0f);
}

//==============================================================================
// Stored values the engine cannot use

TEST (ModulationSettingsTest, LoadingLimitsNoteIndexAndPerlinDetail)
{
    // Each row gives the stored attributes, then the expected note index, limited to 0 to 15, and
    // the expected perlinOctaves, limited to 0 to 1. The last row is in range and must pass
    // unchanged.
    const std::tuple<const char*, int, float> cases[] = {
        { R"(noteValueIndex="23" perlinOctaves="-0.5")", 15, 0.0f },
        { R"(noteValueIndex="-2" perlinOctaves="-3")", 0, 0.0f },
        { R"(noteValueIndex="16" perlinOctaves="1.8")", 15, 1.0f },
        { R"(noteValueIndex="9" perlinOctaves="0.25")", 9, 0.25f },
    };

    for (const auto& [attributes, note, detail] : cases)
    {
        const auto s = loadAttributes (juce::String ("lfoEnabled=\"1\" waveform=\"8\" ") + attributes);
        EXPECT_EQ (s.noteValueIndex, note) << attributes;
        EXPECT_FLOAT_EQ (s.perlinOctaves, detail) << attributes;
    }
}

TEST (ModulationSettingsTest, NonFiniteNumbersTakeTheirDefaults)
{
    // Starting from changed values shows that the defaults found below come from the call and were
    // not there before.
    qsModulationSettings s = everyFieldChanged();
    s.rate = std::numeric_limits<float>::quiet_NaN();
    // Infinity is not pulled to the end of a range as a large finite number would be. It counts as
    // unusable, like NaN, and takes the field's default.
    s.lfoDepth = std::numeric_limits<float>::infinity();
    s.envAttackMs = -std::numeric_limits<float>::infinity();
    s.limitStoredValues();

    EXPECT_EQ (s.rate, 0.5f);
    EXPECT_EQ (s.lfoDepth, 0.5f);
    EXPECT_EQ (s.envAttackMs, 10.0f);
    EXPECT_EQ (s.envReleaseMs, 777.7f); // in range: untouched
}
