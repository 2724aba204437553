// A restore gives back the document it is handed, and only that: a slot holds the modulation
// record the restore took, and the values of the player's and loopers' transport triggers are
// set without pressing anything. Saved, restored and saved again, each is the same document.

#include "validation/GoldenSessions.h"
#include "TestHelpers.h"
#include "dsp/loopers/AdvancedLooper.h"
#include "dsp/loopers/Looper.h"
#include "dsp/loopers/TestAudioPlayer.h"
#include "support/AudioFiles.h"
#include "support/EditorSupport.h"
#include "support/HostileDocuments.h"

#include <gtest/gtest.h>

namespace
{
void restore (QsEffectAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

std::unique_ptr<juce::XmlElement> documentOf (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

juce::MemoryBlock blockOf (const juce::XmlElement& document)
{
    return testsupport::wrappedDocument (document.toString (juce::XmlElement::TextFormat().singleLine()));
}

/** The lines where the second document differs from the first, as "- line / + line", each cut to
    its first 120 characters (line by line: enough for values changed in place). */
juce::String linesThatDiffer (const juce::MemoryBlock& first, const juce::MemoryBlock& second)
{
    const auto a = juce::StringArray::fromLines (documentOf (first)->toString());
    const auto b = juce::StringArray::fromLines (documentOf (second)->toString());
    juce::String result;
    for (int i = 0; i < juce::jmax (a.size(), b.size()); ++i)
        if (a[i] != b[i])
            result << "- " << a[i].trim().substring (0, 120) << "\n+ " << b[i].trim().substring (0, 120) << "\n";
    return result;
}

/** Blocks of noise through the processor, so whatever the audio thread takes up is taken up. */
void play (QsEffectAudioProcessor& p, int blocks)
{
    for (int i = 0; i < blocks; ++i)
    {
        auto buffer = testhelpers::noise (2, 256, i);
        testhelpers::process (p, buffer);
    }
}

/** Audio, then the player's timer work (the file steps asked for), then audio again. */
void settle (QsEffectAudioProcessor& p)
{
    play (p, 8);
    p.findEffect<qs::TestAudioPlayer>()->runHousekeeping();
    play (p, 2);
}

/** The transport of the test player and both loopers, as a press of any trigger would move it. */
struct Transport
{
    juce::File playerFile;
    bool playerPlaying, playerReversed, playerRecording;
    int playerSpeed;
    bool looperRecording, looperPlaying, looperReversed;
    int looperSpeed;
    int advancedActiveSlot, advancedSpeed, advancedState;

    static Transport of (QsEffectAudioProcessor& p)
    {
        auto& player = *p.findEffect<qs::TestAudioPlayer>();
        auto& looper = *p.findEffect<qs::dsp::Looper>();
        auto& advanced = *p.findEffect<qs::dsp::AdvancedLooper>();
        const int active = advanced.activeSlot.load();
        return { player.getCurrentFile(),
                 player.playing.load(),
                 player.reversed.load(),
                 player.recording.load(),
                 player.speedIndex.load(),
                 looper.recordActive.load(),
                 looper.playActive.load(),
                 looper.reverseActive.load(),
                 looper.speedIndex.load(),
                 active,
                 advanced.slots[(size_t) active].speedIndex.load(),
                 advanced.getMostActiveState() };
    }

    juce::String describe() const
    {
        return "player " + playerFile.getFileName() + (playerPlaying ? " playing" : "") + (playerReversed ? " reversed" : "")
               + (playerRecording ? " recording" : "") + " speed " + juce::String (playerSpeed) + "; looper"
               + (looperRecording ? " recording" : "") + (looperPlaying ? " playing" : "") + (looperReversed ? " reversed" : "")
               + " speed " + juce::String (looperSpeed) + "; advanced looper slot " + juce::String (advancedActiveSlot) + " speed "
               + juce::String (advancedSpeed) + " state " + juce::String (advancedState);
    }
};

/** Every transport trigger of the player and the loopers: the 0..1 rows of their groups that
    rest at 0 (the gains have ranges of their own, the switches are no floats). */
juce::StringArray transportTriggers (QsEffectAudioProcessor& p)
{
    juce::StringArray ids;
    for (auto* parameter : p.getParameters())
        if (auto* row = dynamic_cast<juce::AudioParameterFloat*> (parameter))
            if ((row->paramID.startsWith ("testPlayer") || row->paramID.startsWith ("looper") || row->paramID.startsWith ("advLoop"))
                && row->range.start == 0.0f && row->range.end == 1.0f && parameter->getDefaultValue() == 0.0f)
                ids.add (row->paramID);
    return ids;
}
} // namespace

TEST (RestoreKeepsTheDocument, TwoModulationRecordsInASlotKeepTheFirst)
{
    auto p = testhelpers::makeProcessor (48000.0, 256);
    p->slotManager.copyCurrentStateToSlot (1);

    auto document = validation::savedDocument (*p);
    auto* slot = document->getChildByName ("ComparisonSlots")->getChildByName ("Slot1");
    ASSERT_NE (slot, nullptr);
    slot->deleteAllChildElementsWithTagName ("SlotModulation");
    for (const double rate : { 2.0, 3.0 })
        slot->createNewChildElement ("SlotModulation")->createNewChildElement ("Global")->setAttribute ("rate", rate);

    restore (*p, blockOf (*document));
    const auto first = validation::saveState (*p);
    restore (*p, first);
    const auto second = validation::saveState (*p);

    EXPECT_TRUE (first == second) << documentOf (first)->toString() << "\n---\n" << documentOf (second)->toString();

    const auto rateOf = [] (const juce::XmlElement& record) { return record.getChildByName ("Global")->getDoubleAttribute ("rate"); };
    const auto kept = p->slotManager.getSlotModulationState (1);
    ASSERT_NE (kept, nullptr);
    EXPECT_DOUBLE_EQ (rateOf (*kept), 2.0);

    const auto saved = documentOf (second);
    const auto* savedSlot = saved->getChildByName ("ComparisonSlots")->getChildByName ("Slot1");
    int records = 0;
    for (const auto* record : savedSlot->getChildWithTagNameIterator ("SlotModulation"))
    {
        ++records;
        EXPECT_DOUBLE_EQ (rateOf (*record), 2.0);
    }
    EXPECT_EQ (records, 1);
}

TEST (RestoreKeepsTheDocument, TransportTriggersInTheDocumentPressNothing)
{
    testaudio::TempFolder folder;
    // The player's file and the next one in its folder, which a press of next or previous would load.
    const auto file = folder["a.wav"];
    ASSERT_TRUE (testaudio::writeWav (file, 2, 4800));
    ASSERT_TRUE (testaudio::writeWav (folder["b.wav"], 2, 4800));

    auto probe = testhelpers::makeProcessor (48000.0, 256);
    const auto triggers = transportTriggers (*probe);
    EXPECT_EQ (triggers.size(), 19) << triggers.joinIntoString (" ");
    probe.reset();

    for (const auto& trigger : triggers)
    {
        SCOPED_TRACE (trigger.toStdString());
        auto p = testhelpers::makeProcessor (48000.0, 256);
        p->setLooperMode (1);

        // A take in the advanced looper's first slot, so its play, reverse and slot steps could
        // act, and the player's file loaded.
        const auto pulse = [&p] (const char* id) {
            p->apvts.getParameter (id)->setValueNotifyingHost (1.0f);
            p->apvts.getParameter (id)->setValueNotifyingHost (0.0f);
        };
        pulse ("advLoopRecord");
        play (*p, 8);
        pulse ("advLoopRecord");
        play (*p, 8);
        ASSERT_GT (p->findEffect<qs::dsp::AdvancedLooper>()->slots[0].length.load(), 0);
        ASSERT_TRUE (p->findEffect<qs::TestAudioPlayer>()->loadAudioFile (file));
        settle (*p);

        const auto atRest = Transport::of (*p);
        ASSERT_EQ (atRest.advancedState, (int) qs::dsp::LoopSlot::Stopped);

        auto document = validation::savedDocument (*p);
        auto* value = document->getChildByAttribute ("id", trigger);
        ASSERT_NE (value, nullptr);
        ASSERT_EQ (value->getDoubleAttribute ("value"), 0.0);
        value->setAttribute ("value", 1.0);

        restore (*p, blockOf (*document));
        settle (*p);

        const auto after = Transport::of (*p);
        EXPECT_EQ (after.describe(), atRest.describe());
        EXPECT_EQ (testhelpers::paramValue (*p, trigger), 1.0f) << "the restore sets the value it is given";

        const auto first = validation::saveState (*p);
        EXPECT_EQ (documentOf (first)->getChildByName ("AudioPlayer")->getStringAttribute ("path"), file.getFullPathName());

        restore (*p, first);
        settle (*p);
        EXPECT_EQ (Transport::of (*p).describe(), atRest.describe());
        EXPECT_TRUE (first == validation::saveState (*p)) << "saved, restored and saved again, the same document";
    }
}

// Every golden session reopened in a host (some store no UI scale, as the editor had never been
// open; the custom one holds a global modulation record its parameters disagree with), then its
// editor opened with every page and the bottom section built, and closed: the state is the
// document it was, byte for byte, so a host comparing it sees nothing modified that the user did
// not touch.
TEST (RestoreKeepsTheDocument, OpeningTheEditorWritesNothing)
{
    for (const auto* session : { "legacy-state.xml", "state-v2.02-default.xml", "state-v2.02-custom.xml" })
    {
        SCOPED_TRACE (session);
        auto p = testhelpers::makeProcessor (48000.0, 256);
        const auto document = juce::parseXML (validation::fixtureFile (session));
        ASSERT_NE (document, nullptr);
        restore (*p, blockOf (*document));
        settle (*p);
        testhelpers::pumpMessages (30);
        const auto restored = validation::saveState (*p);

        auto editor = testsupport::openEditor (*p);
        editor->initPreTab();
        editor->initToneTab();
        editor->initPostTab();
        editor->initBottomSection();
        testhelpers::pumpMessages (30);
        const auto open = validation::saveState (*p);
        EXPECT_TRUE (open == restored) << linesThatDiffer (restored, open);

        editor.reset();
        testhelpers::pumpMessages (30);
        const auto closed = validation::saveState (*p);
        EXPECT_TRUE (closed == restored) << linesThatDiffer (restored, closed);
    }
}
