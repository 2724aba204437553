/*
 * Tests how the plugin processor saves its state to a binary block and reads it back, using Google
 * Test. Most cases take a state from one processor through save(), open it as XML with unwrap() or
 * edit it and pack it again with wrap(), then load() it and check parameters, editor settings,
 * flags and slots. Others feed in foreign, damaged, old-format or preset data and check what must
 * stay unchanged. The last one switches comparison slots and compares the resulting document with
 * that of an untouched processor. Randomised cases use fixed seeds, so a failure repeats.
 */
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <map>

using namespace testhelpers;

namespace
{
#ifndef TOLVESCA2_FIXTURES_DIR
#error "the fixtures folder must be given"
#endif

// Resolves a file name against the folder the build passes in as a string macro; the #error above
// stops the build when that macro is absent.
juce::File fixture (const char* name)
{
    return juce::File (TOLVESCA2_FIXTURES_DIR).getChildFile (name);
}

// Packs XML the way JUCE does: an 8-byte header (magic number and text length), the text on a
// single line, then a zero byte. The digit-changing loop in the damaged-data test relies on this
// layout.
juce::MemoryBlock wrap (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

juce::MemoryBlock save (QsEffectAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void load (QsEffectAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// Returns null when the block doesn't start with JUCE's header or its text doesn't parse, so tests
// assert on the pointer before using it. The caller owns the tree, and child pointers taken from
// it die with it.
std::unique_ptr<juce::XmlElement> unwrap (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

/** Every parameter's plain value, by ID (what a state stores). */
std::map<juce::String, float> snapshot (QsEffectAudioProcessor& p)
{
    // Host parameters hold normalised 0 to 1 values; convertFrom0to1 maps each through its own
    // range. Parameters that aren't RangedAudioParameter are left out.
    std::map<juce::String, float> values;
    for (auto* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            values[ranged->paramID] = ranged->convertFrom0to1 (ranged->getValue());
    return values;
}

/** Random values on every parameter but the slot radio group (which follows the current slot). */
void randomiseParameters (QsEffectAudioProcessor& p, juce::int64 seed)
{
    juce::Random random (seed);
    for (auto* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            // Slot selections and the step pulses would start a slot switch, which completes
            // (also without audio) and replaces the sound being saved.
            if (! ranged->paramID.startsWith ("selectSlot") && ! ranged->paramID.startsWith ("snapshotSlot"))
            {
                // Drawn before the tuner check, so skipping that parameter still uses up one
                // number and the parameters after it get the same values for a given seed.
                const float value = random.nextFloat();
                // The tuner is on only while its display is open: a restore brings it back off.
                if (ranged->paramID != "tunerEnabled")
                    ranged->setValueNotifyingHost (value);
            }
}

// Google Test builds a new fixture for each test, so both processors start fresh every time. Where
// a test needs two, a is mostly the source and b the one restored into.
class StateSerializerTest : public ::testing::Test
{
protected:
    std::unique_ptr<QsEffectAudioProcessor> a = makeProcessor (48000.0, 256);
    std::unique_ptr<QsEffectAudioProcessor> b = makeProcessor (48000.0, 256);
};
} // namespace

TEST_F (StateSerializerTest, DocumentHasItsSectionsInOrder)
{
    // One lock and one randomisation flag are turned off so that their two sections each have a
    // first entry to inspect below.
    a->lockManager.setFlag ("compRatio", false);
    a->randomizationManager.setRandomizable ("reverbMix", false);

    const auto xml = unwrap (save (*a));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Parameters");
    EXPECT_EQ (xml->getIntAttribute ("formatVersion"), 1);

    juce::StringArray sections;
    int params = 0;
    for (auto* child : xml->getChildIterator())
    {
        if (child->hasTagName ("PARAM"))
        {
            // While PARAM entries are being met, the list of other sections must still be empty; a
            // single PARAM after any section fails here.
            ++params;
            EXPECT_TRUE (sections.isEmpty()) << "PARAM entries come first";
        }
        else
        {
            sections.add (child->getTagName());
        }
    }

    // An exact count: adding or removing a saved parameter fails this line until the number is
    // updated along with it.
    EXPECT_EQ (params, 621);
    // The array comparison covers names, order and length, so a new, missing or moved section has
    // to be reflected in this list.
    const juce::StringArray expected { "ParameterRandomizableStates", "RandomizableStates", "GraphicEQSeeds", "AudioPlayer",
                                       "WaveshaperCurve", "ComparisonSlots", "Modulation", "UIScale", "SelectedTab",
                                       "LastDirectories", "Settings" };
    EXPECT_EQ (sections, expected);

    const auto* locks = xml->getChildByName ("ParameterRandomizableStates");
    ASSERT_NE (locks, nullptr);
    EXPECT_EQ (locks->getChildElement (0)->getStringAttribute ("paramID"), "compRatio");

    const auto* flags = xml->getChildByName ("RandomizableStates");
    EXPECT_EQ (flags->getIntAttribute ("version"), 1);
    EXPECT_EQ (flags->getChildElement (0)->getStringAttribute ("paramID"), "reverbMix");
    // The fallback is true, so a missing attribute fails the check just as a stored true would.
    EXPECT_FALSE (flags->getChildElement (0)->getBoolAttribute ("randomizable", true));

    const auto* settings = xml->getChildByName ("Settings");
    EXPECT_EQ (settings->getIntAttribute ("oversamplingFactor"), 0); // the test processor runs without oversampling
    EXPECT_EQ (settings->getIntAttribute ("looperMode"), 1);
    EXPECT_TRUE (xml->getChildByName ("ComparisonSlots")->getChildByName ("Slot0") != nullptr);
}

TEST_F (StateSerializerTest, RoundTripRestoresEverythingAndResavesIdentically)
{
    randomiseParameters (*a, 42);
    a->lockManager.setFlag ("limiterThreshold", false);
    a->randomizationManager.setRandomizable ("wahPosition", false);
    a->setUIScale (1.25f);
    a->setSelectedTabIndex (2);
    a->setParameterArtEnabled (false);
    // A fresh test processor saves factor 0, so finding 3 in b afterwards can only come from the
    // restored state.
    a->setOversamplingFactor (3);
    a->setAdaaEnabled (false);
    a->findEffect<qs::dsp::MultibandSaturator>()->getWaveshaperCurve().loadPreset (qs::dsp::WaveshaperCurve::HardClip);

    const auto first = save (*a);
    load (*b, first);
    pumpMessages();

    auto expected = snapshot (*a);
    auto actual = snapshot (*b);
    // This parameter is saved but deliberately not taken back on load, as the restore-rules table
    // below also checks. Since a got a random value for it, it is removed from both maps before
    // they are compared.
    expected.erase ("advLoopTiedBuffers");
    actual.erase ("advLoopTiedBuffers");
    for (const auto& [id, value] : expected)
        EXPECT_FLOAT_EQ (actual[id], value) << id;

    EXPECT_FLOAT_EQ (b->getUIScale(), 1.25f);
    EXPECT_EQ (b->getSelectedTabIndex(), 2);
    EXPECT_FALSE (b->isParameterArtEnabled());
    EXPECT_FALSE (b->isAdaaEnabled());
    EXPECT_EQ (b->getOversamplingFactor(), 3);
    EXPECT_FALSE (b->lockManager.getFlags().at ("limiterThreshold"));
    EXPECT_FALSE (b->randomizationManager.isRandomizable ("wahPosition"));
    EXPECT_EQ (b->findEffect<qs::dsp::MultibandSaturator>()->getWaveshaperCurve().getCurveAsString(),
               a->findEffect<qs::dsp::MultibandSaturator>()->getWaveshaperCurve().getCurveAsString());
    EXPECT_EQ (b->findEffect<qs::dsp::GraphicEQ> ("geq2")->getSeedsAsString(), a->findEffect<qs::dsp::GraphicEQ> ("geq2")->getSeedsAsString());

    // Saving again from b and comparing bytes also covers what isn't checked one by one above,
    // such as section order, number formatting and entries that only the document shows.
    const auto second = save (*b);
    EXPECT_TRUE (first == second) << "a restored state must save to the same bytes";
}

TEST_F (StateSerializerTest, InvalidDataChangesNothing)
{
    randomiseParameters (*a, 7);
    const auto before = snapshot (*a);

    // Three kinds of unusable input follow: a correct wrapper around a foreign root tag, the right
    // root tag as bare text without the wrapper, and a null pointer with size 0. Neither the
    // wrapper nor the root tag is enough alone.
    juce::XmlElement otherRoot ("SomeoneElsesState");
    otherRoot.createNewChildElement ("PARAM")->setAttribute ("id", "inputGain");
    const auto foreign = wrap (otherRoot);
    load (*a, foreign);

    const juce::String plainXml = "<Parameters><PARAM id=\"inputGain\" value=\"12\"/></Parameters>";
    a->setStateInformation (plainXml.toRawUTF8(), (int) plainXml.getNumBytesAsUTF8());
    a->setStateInformation (nullptr, 0);

    // Exact map equality is right here, with no float tolerance: nothing may have been written, so
    // no value can have been through a conversion.
    EXPECT_EQ (snapshot (*a), before);
}

TEST_F (StateSerializerTest, RestoreRulesForValuesSlotsAndEditorSettings)
{
    // One row of the table: edit alters a freshly saved document in place, and check inspects the
    // target after that document has been loaded into it.
    struct Case
    {
        const char* name;
        std::function<void (juce::XmlElement&)> edit;
        std::function<void (QsEffectAudioProcessor&)> check;
    };

    // Finds the first PARAM with this ID, or null. The rows use the result without checking it, so
    // the IDs they name must exist in a saved state.
    const auto param = [] (juce::XmlElement& xml, const char* id) -> juce::XmlElement* {
        for (auto* child : xml.getChildWithTagNameIterator ("PARAM"))
            if (child->getStringAttribute ("id") == id)
                return child;
        return nullptr;
    };

    // Slots are numbered 0 to 5 for A to F, so 9 is pulled down to 5 and -3 up to 0, while an
    // outputGain of 99 stops at 24. A UI scale of 0 isn't clamped but dropped, leaving the
    // target's 0.75. For the player rows, an empty juce::File means that nothing was loaded.
    const Case cases[] = {
        { "value above range clamps", [&] (auto& x) { param (x, "outputGain")->setAttribute ("value", 99.0); },
          [] (auto& p) { EXPECT_FLOAT_EQ (paramValue (p, "outputGain"), 24.0f); } },
        { "currentSlot 9 becomes F", [] (auto& x) { x.getChildByName ("ComparisonSlots")->setAttribute ("currentSlot", 9); },
          [] (auto& p) { EXPECT_EQ (p.slotManager.currentSlot.load(), 5); EXPECT_GT (paramValue (p, "selectSlotF"), 0.5f); } },
        { "currentSlot -3 becomes A", [] (auto& x) { x.getChildByName ("ComparisonSlots")->setAttribute ("currentSlot", -3); },
          [] (auto& p) { EXPECT_EQ (p.slotManager.currentSlot.load(), 0); } },
        { "UIScale 0 is ignored", [] (auto& x) { x.getChildByName ("UIScale")->setAttribute ("factor", 0.0); },
          [] (auto& p) { EXPECT_FLOAT_EQ (p.getUIScale(), 0.75f); } },
        { "Settings without looperMode keep it", [] (auto& x) { x.getChildByName ("Settings")->removeAttribute ("looperMode"); },
          [] (auto& p) { EXPECT_EQ (p.getLooperMode(), 0); } },
        { "advLoopTiedBuffers is not restored", [&] (auto& x) { param (x, "advLoopTiedBuffers")->setAttribute ("value", 1.0); },
          [] (auto& p) { EXPECT_FLOAT_EQ (paramValue (p, "advLoopTiedBuffers"), 0.0f); } },
        { "no RandomizableStates leaves everything randomisable",
          [] (auto& x) { x.removeChildElement (x.getChildByName ("RandomizableStates"), true); },
          [] (auto& p) { EXPECT_TRUE (p.randomizationManager.getFlags().empty()); } },
        { "missing test-player file is skipped", [] (auto& x) { x.getChildByName ("AudioPlayer")->setAttribute ("path", "/nonexistent/take.wav"); },
          [] (auto& p) { EXPECT_EQ (p.template findEffect<qs::TestAudioPlayer>()->getCurrentFile(), juce::File()); } },
        { "relative player path is data, not a file", [] (auto& x) { x.getChildByName ("AudioPlayer")->setAttribute ("path", "../../etc/passwd"); },
          [] (auto& p) { EXPECT_EQ (p.template findEffect<qs::TestAudioPlayer>()->getCurrentFile(), juce::File()); } },
    };

    for (const auto& c : cases)
    {
        // Adds the row's name to any failure raised inside this pass of the loop, including those
        // from the check lambdas.
        SCOPED_TRACE (c.name);
        auto target = makeProcessor (48000.0, 256);
        // The target is given values that differ from what a fresh source saves, for example
        // looper mode 0 against 1. That way a setting that was kept can be told from one that was
        // overwritten, and the reverbMix flag shows whether a load clears it.
        target->setUIScale (0.75f);
        target->setLooperMode (0);
        target->randomizationManager.setRandomizable ("reverbMix", false);

        // A new source for each row keeps one row's edit from leaking into the next.
        auto source = makeProcessor (48000.0, 256);
        auto xml = unwrap (save (*source));
        c.edit (*xml);
        load (*target, wrap (*xml));
        c.check (*target);
    }
}

TEST_F (StateSerializerTest, LegacyDocumentIsRead)
{
    const auto xml = juce::parseXML (fixture ("legacy-state.xml"));
    ASSERT_NE (xml, nullptr);
    // Set beforehand so that the empty flag map checked below proves the load cleared it, rather
    // than it having been empty all along.
    a->randomizationManager.setRandomizable ("delayMix", false);
    load (*a, wrap (*xml));

    EXPECT_FLOAT_EQ (paramValue (*a, "inputGain"), 6.5f);
    EXPECT_FLOAT_EQ (paramValue (*a, "outputPan"), -0.25f);
    EXPECT_FLOAT_EQ (paramValue (*a, "compThreshold"), -30.0f);
    // The expected value is read from the parameter's own range, so this holds if the upper limit
    // is changed.
    EXPECT_FLOAT_EQ (paramValue (*a, "reverbMix"), a->apvts.getParameter ("reverbMix")->getNormalisableRange().end);
    EXPECT_FLOAT_EQ (paramValue (*a, "advLoopTiedBuffers"), 0.0f);
    EXPECT_EQ (a->getOversamplingFactor(), 4);
    EXPECT_FALSE (a->isParameterArtEnabled());
    EXPECT_TRUE (a->randomizationManager.getFlags().empty()) << "a state replaces the flags, even by none";

    // The old lock section travels on into every later save.
    const auto resaved = unwrap (save (*a));
    // The section is looked up under its old name, not under ParameterRandomizableStates, which
    // current saves use: it is carried through unrenamed.
    const auto* locks = resaved->getChildByName ("ParameterLocks");
    ASSERT_NE (locks, nullptr);
    EXPECT_EQ (locks->getChildElement (0)->getStringAttribute ("paramID"), "compRatio");
}

TEST_F (StateSerializerTest, LockSectionRestoredBeforePrepareSurvivesTheNextSave)
{
    a->lockManager.setFlag ("limiterThreshold", false);
    const auto state = save (*a);

    // Constructed directly instead of through makeProcessor, so that the state is loaded before
    // prepareToPlay, an order in which hosts may call a plugin.
    QsEffectAudioProcessor fresh;
    load (fresh, state);
    fresh.prepareToPlay (48000.0, 256);

    const auto xml = unwrap (save (fresh));
    const auto* section = xml->getChildByName ("ParameterRandomizableStates");
    ASSERT_NE (section, nullptr);
    // Only parameters whose flag is off get an entry, so turning off one flag gives exactly one
    // child.
    ASSERT_EQ (section->getNumChildElements(), 1);
    EXPECT_EQ (section->getChildElement (0)->getStringAttribute ("paramID"), "limiterThreshold");
}

TEST_F (StateSerializerTest, PresetCarriesOnlyTheSound)
{
    setParam (*a, "reverbMix", 40.0f);
    juce::MemoryBlock preset;
    a->savePresetToMemory (preset);

    const auto xml = unwrap (preset);
    ASSERT_NE (xml, nullptr);
    EXPECT_FALSE (xml->hasAttribute ("formatVersion"));
    // A preset must leave out everything that belongs to the session or the editor; the graphic-EQ
    // seeds and the waveshaper curve shape the sound and so must be there.
    for (const auto* absent : { "RandomizableStates", "AudioPlayer", "ComparisonSlots", "UIScale", "SelectedTab", "LastDirectories", "Settings" })
        EXPECT_EQ (xml->getChildByName (absent), nullptr) << absent;
    for (const auto* present : { "GraphicEQSeeds", "WaveshaperCurve" })
        EXPECT_NE (xml->getChildByName (present), nullptr) << present;

    // Loading keeps the user's flags and editor values and snapshots into the current slot.
    b->randomizationManager.setRandomizable ("wahPosition", false);
    b->lockManager.setFlag ("compRatio", false);
    b->setUIScale (1.5f);
    b->loadPresetFromMemory (preset.getData(), (int) preset.getSize());

    EXPECT_FLOAT_EQ (paramValue (*b, "reverbMix"), paramValue (*a, "reverbMix"));
    EXPECT_FALSE (b->randomizationManager.isRandomizable ("wahPosition"));
    EXPECT_FALSE (b->lockManager.getFlags().at ("compRatio"));
    EXPECT_FLOAT_EQ (b->getUIScale(), 1.5f);
    const auto slot = b->slotManager.getSlotState (b->slotManager.currentSlot.load());
    ASSERT_TRUE (slot.isValid());
    // Slots store the normalised value, so the comparison is with getValue() and not with the
    // plain value that paramValue returns.
    EXPECT_FLOAT_EQ ((float) slot["reverbMix"], b->apvts.getParameter ("reverbMix")->getValue());
}

TEST_F (StateSerializerTest, RandomAndTruncatedBlobsAreHarmless)
{
    randomiseParameters (*a, 3);
    const auto valid = save (*a);
    const auto before = snapshot (*b);
    juce::Random random (20261213);

    // The three kinds of blob take turns by i % 3. The first two are loaded into b, which must end
    // up exactly as it started; the third goes to a.
    for (int i = 0; i < 10000; ++i)
    {
        juce::MemoryBlock blob;
        switch (i % 3)
        {
            case 0: // random bytes, sometimes with the wrapper's magic number in front
            {
                // Sizes run from 0 to 399, so empty blocks and ones shorter than the header occur
                // too.
                blob.setSize ((size_t) random.nextInt (400));
                for (size_t k = 0; k < blob.getSize(); ++k)
                    blob[k] = (char) random.nextInt (256);
                if (blob.getSize() >= 8 && random.nextBool())
                    blob.copyFrom ("\x56\x43\x32\x21", 0, 4);
                break;
            }
            case 1: // a valid state cut short
                // The length is at most the full size minus 2, so at least the closing zero byte
                // and the last character of the root's end tag are lost.
                blob.append (valid.getData(), (size_t) random.nextInt ((int) valid.getSize() - 1));
                break;
            default: // a valid state with a few digits of its values changed: may be accepted, must not crash
            {
                blob = valid;
                const auto* text = static_cast<const char*> (blob.getData());
                for (int k = 0; k < 8; ++k)
                {
                    // Positions run from 8 to size - 2, which spares the header and the closing
                    // zero byte. Only digits are swapped, and only for digits, so the length stays
                    // the same; a pick that lands on another character changes nothing.
                    const auto pos = (size_t) (8 + random.nextInt ((int) blob.getSize() - 9));
                    if (juce::CharacterFunctions::isDigit (text[pos]))
                        blob[pos] = (char) ('0' + random.nextInt (10));
                }
                // Such a blob may well load and change values, so it goes to a. The continue moves
                // on to the next blob and skips the load into b below, which would upset the final
                // comparison.
                load (*a, blob);
                continue;
            }
        }

        load (*b, blob);
    }

    EXPECT_EQ (snapshot (*b), before);
}


TEST_F (StateSerializerTest, AnEmptySlotHoldsWhatAFreshInstanceHolds)
{
    // Slot A gets a sound of its own: every value a slot holds, the waveshaper curve, both
    // graphic-EQ curves and modulation; then the switch goes to slot D, never used.
    juce::Random random (45);
    // The slot manager's own rule picks the parameters. Any that slots don't hold would keep a
    // random value across the switch and show up as a false difference from the fresh instance.
    for (auto* parameter : a->getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            ranged != nullptr && ! qs::core::SlotManager::shouldExcludeParameter (ranged->paramID))
            ranged->setValueNotifyingHost (random.nextFloat());
    a->findEffect<qs::dsp::MultibandSaturator>()->getWaveshaperCurve().loadPreset (qs::dsp::WaveshaperCurve::Foldback);
    a->findEffect<qs::dsp::MultibandSaturator>()->getWaveshaperCurve().editMode = 2;
    a->findEffect<qs::dsp::GraphicEQ> ("geq1")->generateRandom();
    a->findEffect<qs::dsp::GraphicEQ> ("geq2")->generateRandom();
    a->modulationManager.toggleModulation ("reverbMix");

    // Index 3 is slot D, counting from A at 0. The call only starts the switch; blocks are then
    // processed until the fade is idle and slot 3 is current. Both are tested because an idle fade
    // alone doesn't tell which slot is active.
    a->slotManager.switchToSlot (3);
    auto block = constant (2, 256, 0.5f);
    ASSERT_TRUE (pumpUntil ([&] {
        process (*a, block);
        return a->slotManager.getFadeState() == qs::core::SlotManager::Idle && a->slotManager.currentSlot.load() == 3;
    }));
    pumpMessages();

    // The whole document but the slots' own bookkeeping: what slot A keeps, which slot is
    // current and the radio group naming it.
    const auto withoutSlotBookkeeping = [] (QsEffectAudioProcessor& p) {
        auto xml = unwrap (save (p));
        xml->deleteAllChildElementsWithTagName ("ComparisonSlots");
        // Walks backwards because removing a child shifts the later ones down; going forwards
        // would skip the element after each removal.
        for (int i = xml->getNumChildElements(); --i >= 0;)
            if (auto* child = xml->getChildElement (i); child->hasTagName ("PARAM") && child->getStringAttribute ("id").startsWith ("selectSlot"))
                xml->removeChildElement (child, true);
        return xml->toString();
    };

    // Splitting into lines lets a failure name the elements that differ instead of printing two
    // whole documents.
    const auto fresh = juce::StringArray::fromLines (withoutSlotBookkeeping (*b));
    const auto emptySlot = juce::StringArray::fromLines (withoutSlotBookkeeping (*a));
    // Counts every differing line but prints only the first five: with 8 mismatches, five are
    // shown and the final check reports 8. The loop runs to the longer list, and reading past the
    // end of the shorter one gives an empty string, so surplus lines count as differences.
    int differing = 0;
    for (int i = 0; i < juce::jmax (fresh.size(), emptySlot.size()); ++i)
        if (fresh[i] != emptySlot[i] && ++differing <= 5)
            ADD_FAILURE() << "fresh:      " << fresh[i] << "\nempty slot: " << emptySlot[i];
    EXPECT_EQ (differing, 0);
    // Slot A was set to Foldback, so SoftClip here shows that the curve went back to its default
    // and didn't follow the switch.
    EXPECT_EQ (a->findEffect<qs::dsp::MultibandSaturator>()->getWaveshaperCurve().currentPreset.load(), (int) qs::dsp::WaveshaperCurve::SoftClip);
}
