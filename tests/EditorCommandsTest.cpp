// The editor's commands and its 30 ms tick: preset files with their choosers and failure boxes,
// the remembered preset folder, pulses, host menus, global transitions without audio, learning,
// the visualiser feed and the settings carried over from a restored state.

#include "TestHelpers.h"

#include "core/DSPChain.h"
#include "core/DocumentLimits.h"
#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "support/EditorSupport.h"
#include "support/HostileDocuments.h"
#include "support/LockedOutFiles.h"
#include "support/TestAccess.h"
#include "support/UnwritablePlaces.h"
#include "support/XDisplay.h"
#include "validation/AllocationCounter.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include <sys/stat.h>

using testhelpers::pumpMessages;
using testhelpers::pumpUntil;

namespace
{
using Editor = QsEffectAudioProcessorEditor;

using testsupport::openEditor;

/** Stands in for the editor's choosers and boxes: answers every chooser with `answer` and keeps
    what was asked and shown. */
struct FakeDialogs
{
    explicit FakeDialogs (Editor& editor)
    {
        editor.chooseFile = [this] (const Editor::FileRequest& request, std::function<void (const juce::File&)> done) {
            requests.push_back (request);
            done (answer);
        };
        editor.showWarning = [this] (const juce::String& title, const juce::String& message) {
            warnings.push_back (title + "|" + message);
        };
        editor.askQuestion = [this] (const juce::String& title, const juce::String& message, const juce::String& yes, const juce::String& no,
                                     std::function<void (bool)> reply) {
            questions.push_back (title + "|" + yes + "|" + no);
            juce::ignoreUnused (message);
            reply (overwrite);
        };
    }

    juce::File answer;
    bool overwrite = false;
    std::vector<Editor::FileRequest> requests;
    std::vector<juce::String> warnings, questions;
};

struct TempFolder
{
    TempFolder() { folder.createDirectory(); }
    ~TempFolder() { folder.deleteRecursively(); }
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tolvesca2-presets", {}, false);
};

/** Every parameter's value in its canonical normalised form (a bool at 0.7 reads 1). */
std::vector<float> allValues (QsEffectAudioProcessor& p)
{
    std::vector<float> values;
    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        values.push_back (ranged->convertTo0to1 (ranged->convertFrom0to1 (ranged->getValue())));
    }
    return values;
}

/** No folder remembered from an earlier test (the settings store lives for the whole run). */
void forgetPresetFolder()
{
    qs::SettingsManager::getInstance().setLastPresetDirectory ({});
}

/** Moves every continuous parameter that a preset carries away from its default. */
void changeSound (QsEffectAudioProcessor& p)
{
    for (auto* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            const auto id = ranged->getParameterID();
            if (id.startsWith ("selectSlot") || id.startsWith ("snapshotSlot") || id == "tunerEnabled")
                continue;
            ranged->setValueNotifyingHost (ranged->getDefaultValue() < 0.5f ? 0.7f : 0.2f);
        }
}
} // namespace

TEST (EditorCommands, PresetSaveAndLoadRoundTrip)
{
    TempFolder temp;
    forgetPresetFolder();
    QsEffectAudioProcessor source;
    changeSound (source);
    const auto expected = allValues (source);

    auto editor = openEditor (source);
    FakeDialogs dialogs (*editor);
    dialogs.answer = temp.folder.getChildFile ("x");
    editor->savePreset();

    ASSERT_EQ (dialogs.requests.size(), 1u);
    EXPECT_EQ (dialogs.requests[0].title, "Save Preset");
    EXPECT_EQ (dialogs.requests[0].pattern, "*.tolvesca2preset");
    EXPECT_TRUE (dialogs.requests[0].forSaving);
    const auto written = temp.folder.getChildFile ("x.tolvesca2preset");
    ASSERT_TRUE (written.existsAsFile());
    EXPECT_FALSE (temp.folder.getChildFile ("x").exists());
    EXPECT_TRUE (dialogs.warnings.empty());

    QsEffectAudioProcessor fresh;
    auto second = openEditor (fresh);
    FakeDialogs load (*second);
    load.answer = written;
    second->loadPreset();
    EXPECT_EQ (load.requests[0].title, "Load Preset");
    EXPECT_EQ (load.requests[0].pattern, "*.tolvesca2preset");
    EXPECT_FALSE (load.requests[0].forSaving);
    EXPECT_EQ (load.requests[0].startFolder, temp.folder); // remembered through the settings file
    EXPECT_TRUE (load.warnings.empty());

    const auto restored = allValues (fresh);
    ASSERT_EQ (restored.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (fresh.getParameters()[(int) i])->getParameterID();
        // A preset is a sound: a transport's trigger keeps its value. The tied-buffers switch
        // follows the looper's own state, not the document (as in a host restore).
        if (qs::core::DSPChain::isTransportTrigger (id))
        {
            EXPECT_EQ (restored[i], 0.0f) << id;
        }
        else if (! id.startsWith ("selectSlot") && ! id.startsWith ("snapshotSlot") && id != "tunerEnabled" && id != "advLoopTiedBuffers")
        {
            EXPECT_NEAR (restored[i], expected[i], 1.0e-4f) << id;
        }
    }
}

TEST (EditorCommands, ChooserStartFolderAndRememberedFolder)
{
    TempFolder temp;
    forgetPresetFolder();
    QsEffectAudioProcessor processor;
    auto editor = openEditor (processor);
    FakeDialogs dialogs (*editor);
    // The home folder, which always exists (a missing folder would show up as a file name).
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    ASSERT_TRUE (home.isDirectory());

    // Cancelled: nothing remembered.
    dialogs.answer = juce::File();
    editor->savePreset();
    EXPECT_EQ (dialogs.requests.back().startFolder, home);
    EXPECT_TRUE (processor.getLastPresetDirectory().isEmpty());

    // A failed load remembers the folder too, in the processor and in the settings file.
    const auto sub = temp.folder.getChildFile ("sub");
    sub.createDirectory();
    dialogs.answer = sub.getChildFile ("missing.tolvesca2preset");
    editor->loadPreset();
    EXPECT_EQ (processor.getLastPresetDirectory(), sub.getFullPathName());
    EXPECT_EQ (qs::SettingsManager::getInstance().lastPresetDirectory, sub.getFullPathName());
    EXPECT_TRUE (qs::SettingsManager::getSettingsFile().loadFileAsString().contains (sub.getFullPathName().replace ("/", "\\/"))
                 || qs::SettingsManager::getSettingsFile().loadFileAsString().contains (sub.getFullPathName()));

    editor->loadPreset();
    EXPECT_EQ (dialogs.requests.back().startFolder, sub);

    // A remembered folder that has gone: the home folder.
    sub.deleteRecursively();
    editor->savePreset();
    EXPECT_EQ (dialogs.requests.back().startFolder, home);
}

TEST (EditorCommands, FailuresShowTheirBoxesAndLeaveTheStateAlone)
{
    TempFolder temp;
    QsEffectAudioProcessor processor;
    changeSound (processor);
    const auto before = allValues (processor);
    auto editor = openEditor (processor);
    FakeDialogs dialogs (*editor);

    // A folder that cannot hold files (its "parent" is a plain file): the system's own words, the
    // program having none of its own.
    const auto plainFile = temp.folder.getChildFile ("plain.txt");
    plainFile.replaceWithText ("not a folder");
    dialogs.answer = plainFile.getChildFile ("p.tolvesca2preset");
    editor->savePreset();
    ASSERT_EQ (dialogs.warnings.size(), 1u);
    EXPECT_EQ (dialogs.warnings[0], "Save Failed|Could not save preset: not a directory.");
    plainFile.deleteFile();

    // "Save Failed" says why where the program knows; what is there stays as it was. A file
    // that is there is asked about first, and replacing it was the answer.
    const auto saved = temp.folder.getChildFile ("p.tolvesca2preset");
    dialogs.overwrite = true;
    for (const auto kind : testsupport::everyUnwritable)
    {
        SCOPED_TRACE (testsupport::nameOf (kind));
        ::unlink (saved.getFullPathName().toRawUTF8());
        dialogs.warnings.clear();
        dialogs.answer = saved;
        juce::MemoryBlock bytesBefore;
        {
            testsupport::ScopedUnwritable unwritable (kind, saved);
            if (unwritable.isUnavailable())
                continue; // no right to mount a read-only file system here
            ASSERT_TRUE (unwritable.isActive());
            bytesBefore = testsupport::contentsAt (saved);
            editor->savePreset();
        }
        EXPECT_EQ (dialogs.warnings, (std::vector<juce::String> { "Save Failed|Could not save preset: " + testsupport::reasonFor (kind) + "." }));
        EXPECT_TRUE (testsupport::contentsAt (saved) == bytesBefore);
    }
    ::unlink (saved.getFullPathName().toRawUTF8());
    testsupport::otherNameOf (saved).deleteFile();

    // "Load Failed" names the case; the file stays as it was, the sound too.
    const auto user = testsupport::lockedOutUser();
    ASSERT_TRUE (testsupport::giveTo (user, temp.folder));
    const auto write = [&] (const char* name, const juce::MemoryBlock& bytes) {
        const auto file = temp.folder.getChildFile (name);
        const bool made = bytes.isEmpty() ? file.create().wasOk() : file.replaceWithData (bytes.getData(), bytes.getSize());
        return made ? file : juce::File();
    };
    const auto textOf = [] (const char* text) { return juce::MemoryBlock (text, std::strlen (text)); };
    struct Row
    {
        const char* name;
        juce::File file;
        const char* message;
        bool lockedOut = false;
    };
    const Row rows[] = {
        { "no file", temp.folder.getChildFile ("none.tolvesca2preset"), "Could not load preset: the file cannot be read." },
        { "a folder", temp.folder, "Could not load preset: the file cannot be read." },
        { "a file its user cannot read", write ("locked.tolvesca2preset", textOf ("x")), "Could not load preset: the file cannot be read.", true },
        { "an empty file", write ("empty.tolvesca2preset", {}), "Could not load preset: the file is empty." },
        { "text", write ("notes.tolvesca2preset", textOf ("just some text")), "Could not load preset: the file is not a preset of this program." },
        { "another root", write ("other.tolvesca2preset", testsupport::wrappedDocument ("<Other><PARAM id=\"outputGain\" value=\"1\"/></Other>")),
          "Could not load preset: the file is not a preset of this program." },
        { "only parameters this program does not know",
          write ("unknown.tolvesca2preset", testsupport::wrappedDocument ("<Parameters><PARAM id=\"noSuchKnob\" value=\"1\"/></Parameters>")),
          "Could not load preset: the file holds nothing this program knows." },
        { "a preset larger than a preset may be",
          write ("large.tolvesca2preset", testsupport::wrappedDocument ("<Parameters><PARAM id=\"outputGain\" value=\"1\"/><!--"
                                                                          + juce::String::repeatedString ("x", (int) qs::core::DocumentLimits::maxStateBytes)
                                                                          + "--></Parameters>")),
          "Could not load preset: the file is too large." },
        { "a preset holding a byte that is not UTF-8",
          write ("latin1.tolvesca2preset", testsupport::wrappedDocument (textOf ("<Parameters><PARAM id=\"outputGain\" value=\"1\"/><!-- caf\xe9 --></Parameters>"))),
          "Could not load preset: the file is not UTF-8 text." },
        { "a preset holding an overlong form",
          write ("overlong.tolvesca2preset", testsupport::wrappedDocument (textOf ("<Parameters><PARAM id=\"outputGain\" value=\"1\"/><!-- \xc0\xbc --></Parameters>"))),
          "Could not load preset: the file is not UTF-8 text." },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        ASSERT_NE (r.file, juce::File());
        if (r.lockedOut)
        {
            ASSERT_EQ (::chmod (r.file.getFullPathName().toRawUTF8(), 0), 0);
        }
        const auto bytesBefore = testsupport::contentsAt (r.file);
        dialogs.warnings.clear();
        dialogs.answer = r.file;
        {
            std::optional<testsupport::ScopedFileAccessAs> as;
            if (r.lockedOut)
            {
                as.emplace (user);
                ASSERT_TRUE (as->isActive());
            }
            editor->loadPreset();
        }
        ASSERT_EQ (dialogs.warnings.size(), 1u);
        EXPECT_EQ (dialogs.warnings[0], juce::String ("Load Failed|") + r.message);
        EXPECT_EQ (allValues (processor), before);
        EXPECT_TRUE (testsupport::contentsAt (r.file) == bytesBefore);
    }

    // The processor tells a block over the limit (which no preset file brings it) the same way.
    const juce::MemoryBlock large (qs::core::DocumentLimits::maxStateBytes + 1, true);
    EXPECT_EQ (processor.loadPreset (large.getData(), (int) large.getSize()), QsEffectAudioProcessor::PresetLoad::tooLarge);
}

// A preset file the user may not write (an own file of mode 444, another user's in a folder the
// user writes) is not written over, asked about or not: "Save Failed" says it is read-only and the
// file keeps its bytes and its mode. Saving through a link writes the file it leads to; the link
// stays.
TEST (EditorCommands, APresetFileTheUserMayNotWriteIsNotWrittenOver)
{
    testhelpers::ScopedTempHome home;
    TempFolder temp;
    QsEffectAudioProcessor processor;
    auto editor = openEditor (processor);
    FakeDialogs dialogs (*editor);
    dialogs.overwrite = true;
    const auto user = testsupport::lockedOutUser();
    ASSERT_TRUE (testsupport::giveTo (user, temp.folder));

    struct Row
    {
        const char* name;
        const char* chosen; // without the extension the editor asks before replacing
        mode_t mode;
        bool otherUsers; // owned by someone other than the writer
    };
    const Row rows[] = {
        { "an own file of mode 444, chosen with its extension", "kept.tolvesca2preset", 0444, false },
        { "an own file of mode 444, replacing asked for", "kept", 0444, false },
        { "another user's file", "kept", 0644, true },
    };
    const auto target = temp.folder.getChildFile ("kept.tolvesca2preset");

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        if (r.otherUsers && ! user.isOther)
            continue; // no other user to own it

        ::unlink (target.getFullPathName().toRawUTF8());
        ASSERT_TRUE (target.replaceWithText ("an older preset"));
        ASSERT_TRUE (r.otherUsers || testsupport::giveTo (user, target));
        ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), r.mode), 0);
        dialogs.warnings.clear();
        dialogs.answer = temp.folder.getChildFile (r.chosen);
        {
            testsupport::ScopedFileAccessAs as (user);
            ASSERT_TRUE (as.isActive());
            editor->savePreset();
        }

        ASSERT_EQ (dialogs.warnings.size(), 1u);
        EXPECT_EQ (dialogs.warnings[0], "Save Failed|Could not save preset: the file is read-only.");
        EXPECT_EQ (testsupport::contentsAt (target).toString(), "an older preset");
        struct stat info {};
        ASSERT_EQ (::lstat (target.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 07777, r.mode);
        EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFiles), 1) << "nothing written beside it";
    }

    // Through a link: the link stays, the file it leads to takes the preset.
    const auto linked = temp.folder.getChildFile ("linked.tolvesca2preset");
    const auto link = temp.folder.getChildFile ("link.tolvesca2preset");
    ASSERT_TRUE (linked.replaceWithText ("an older preset"));
    ASSERT_TRUE (linked.createSymbolicLink (link, false));
    dialogs.warnings.clear();
    dialogs.answer = link;
    editor->savePreset();
    EXPECT_TRUE (dialogs.warnings.empty());
    EXPECT_TRUE (link.isSymbolicLink());
    juce::MemoryBlock preset, written;
    processor.savePresetToMemory (preset);
    ASSERT_TRUE (linked.loadFileAsData (written));
    EXPECT_TRUE (written == preset);
}

TEST (EditorCommands, ExtensionAppendedAndAnExistingFileAskedFor)
{
    TempFolder temp;
    QsEffectAudioProcessor processor;
    auto editor = openEditor (processor);
    FakeDialogs dialogs (*editor);

    EXPECT_EQ (Editor::withPresetExtension (juce::File ("/a/x")).getFullPathName(), "/a/x.tolvesca2preset");
    EXPECT_EQ (Editor::withPresetExtension (juce::File ("/a/x.tolvesca2preset")).getFullPathName(), "/a/x.tolvesca2preset");

    const auto existing = temp.folder.getChildFile ("y.tolvesca2preset");
    existing.replaceWithText ("old");
    dialogs.answer = temp.folder.getChildFile ("y");

    dialogs.overwrite = false;
    editor->savePreset();
    ASSERT_EQ (dialogs.questions.size(), 1u);
    EXPECT_EQ (dialogs.questions[0], "File already exists|Overwrite|Cancel");
    EXPECT_EQ (existing.loadFileAsString(), "old");

    dialogs.overwrite = true;
    editor->savePreset();
    EXPECT_NE (existing.loadFileAsString(), "old");

    // Chosen with the extension: asked all the same (the chooser asks nothing itself).
    dialogs.questions.clear();
    existing.replaceWithText ("old");
    dialogs.answer = existing;
    dialogs.overwrite = false;
    editor->savePreset();
    ASSERT_EQ (dialogs.questions.size(), 1u);
    EXPECT_EQ (existing.loadFileAsString(), "old");

    // A new name: no question.
    dialogs.questions.clear();
    dialogs.answer = temp.folder.getChildFile ("new");
    editor->savePreset();
    EXPECT_TRUE (dialogs.questions.empty());
    EXPECT_TRUE (temp.folder.getChildFile ("new.tolvesca2preset").existsAsFile());
}

TEST (EditorCommands, ChooserCompletingAfterTheEditorClosedDoesNothing)
{
    TempFolder temp;
    forgetPresetFolder();
    QsEffectAudioProcessor processor;
    auto editor = openEditor (processor);
    std::function<void (const juce::File&)> pending;
    editor->chooseFile = [&] (const Editor::FileRequest&, std::function<void (const juce::File&)> done) { pending = std::move (done); };
    editor->savePreset();
    editor.reset();
    pending (temp.folder.getChildFile ("late"));
    EXPECT_FALSE (temp.folder.getChildFile ("late.tolvesca2preset").exists());
    EXPECT_TRUE (processor.getLastPresetDirectory().isEmpty());
}

TEST (EditorCommands, NextPulseStepsTheSlotAlsoWithTheEditorClosed)
{
    QsEffectAudioProcessor processor;
    auto* next = processor.apvts.getParameter ("snapshotSlotNext");

    struct Recorder : juce::AudioProcessorParameter::Listener
    {
        std::vector<float> values;
        void parameterValueChanged (int, float v) override { values.push_back (v); }
        void parameterGestureChanged (int, bool) override {}
    } recorder;
    next->addListener (&recorder);

    // From F, ">" wraps to A; no audio runs, so the switch completes on the message thread.
    processor.slotManager.currentSlot = 5;
    auto editor = openEditor (processor);
    TestAccess::nextSlotButton (*editor).onClick();
    editor.reset(); // the reset still arrives
    ASSERT_TRUE (pumpUntil ([&] { return recorder.values.size() >= 2; }));
    EXPECT_EQ (recorder.values[0], 1.0f);
    EXPECT_EQ (recorder.values[1], 0.0f);
    ASSERT_TRUE (pumpUntil ([&] { return processor.slotManager.currentSlot.load() == 0; }));
    next->removeListener (&recorder);
}

TEST (EditorCommands, TransitionsAndSwitchesCompleteWithoutAudio)
{
    QsEffectAudioProcessor processor;
    int runs = 0;
    processor.requestGlobalTransition ([&] { ++runs; });
    ASSERT_TRUE (pumpUntil ([&] { return runs == 1 && TestAccess::chainTransition (processor).isIdle() && TestAccess::outputTransition (processor).isIdle(); }));
    // The next request is taken, not dropped.
    processor.requestGlobalTransition ([&] { ++runs; });
    ASSERT_TRUE (pumpUntil ([&] { return runs == 2; }));

    int toneRuns = 0;
    processor.requestToneSectionTransition ([&] { ++toneRuns; });
    ASSERT_TRUE (pumpUntil ([&] { return toneRuns == 1; }));

    processor.slotManager.switchToSlot (3);
    EXPECT_EQ (processor.slotManager.getTargetSlot(), 3);
    ASSERT_TRUE (pumpUntil ([&] { return processor.slotManager.currentSlot.load() == 3 && ! processor.slotManager.hasPendingWork(); }));
    EXPECT_EQ (processor.slotManager.getTargetSlot(), -1);
    processor.slotManager.switchToSlot (1);
    ASSERT_TRUE (pumpUntil ([&] { return processor.slotManager.currentSlot.load() == 1; }));

    // With audio running the fade does the work, and the output comes back afterwards.
    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    processor.requestGlobalTransition ([&] { ++runs; });
    for (int i = 0; i < 40 && runs < 3; ++i)
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
        pumpMessages (3);
    }
    EXPECT_EQ (runs, 3);
}

namespace
{
/** Real windows need a display; the tests that need one say so and stop without it. */
bool hasDisplay()
{
    return testsupport::prepareXDisplayForWindows() && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

struct ParameterChangeCounter : juce::AudioProcessorParameter::Listener
{
    int changes = 0;
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool) override {}
};
} // namespace

TEST (EditorTimer, LearnedGainIsAppliedOnce)
{
    QsEffectAudioProcessor processor;
    auto editor = openEditor (processor);
    auto* gain = processor.apvts.getParameter ("inputGain");
    ParameterChangeCounter counter;
    gain->addListener (&counter);

    TestAccess::header (*editor).learnButton.onClick();
    EXPECT_TRUE (processor.isLearnActive());
    TestAccess::updateTimer (*editor).timerCallback();
    EXPECT_TRUE (TestAccess::learningLabel (TestAccess::header (*editor)).isVisible());

    TestAccess::learnPeak (processor) = 0.5f;
    TestAccess::learnDone (processor) = true;
    TestAccess::updateTimer (*editor).timerCallback();
    TestAccess::updateTimer (*editor).timerCallback();
    EXPECT_FALSE (TestAccess::learningLabel (TestAccess::header (*editor)).isVisible());
    EXPECT_FALSE (processor.isLearnActive());
    EXPECT_EQ (counter.changes, 1);
    EXPECT_NEAR (processor.apvts.getRawParameterValue ("inputGain")->load(), -3.0f + 6.0206f, 0.05f);
    gain->removeListener (&counter);
}

TEST (EditorTimer, ClosingTheEditorWhileLearningEndsIt)
{
    QsEffectAudioProcessor processor;
    auto editor = openEditor (processor);
    TestAccess::header (*editor).learnButton.onClick();
    ASSERT_TRUE (processor.isLearnActive());
    editor.reset();
    EXPECT_FALSE (processor.isLearnActive());
}

TEST (EditorTimer, VisualiserFeed)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    QsEffectAudioProcessor processor;
    auto editor = openEditor (processor);
    editor->addToDesktop (0);
    editor->setVisible (true);
    auto& visualizer = TestAccess::bottomSection (*editor)->visualizer;
    ASSERT_TRUE (visualizer.isShowing());
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;

    struct Case
    {
        int mode, fftOrder, bufferSize;
        bool trigger, paused;
        int expectedSamples; // -1: no audio handed over
    };
    const Case cases[] = {
        { 0, 14, 2048, false, false, 2048 },
        { 0, 14, 2048, true, false, 6144 },
        { 0, 14, 8192, true, false, 16384 }, // capped
        { 1, 14, 2048, false, false, 16384 },
        { 1, 7, 2048, true, false, 128 },
        { 2, 14, 2048, false, false, 16384 },
        { 0, 14, 2048, true, true, -1 },
    };

    for (const auto& c : cases)
    {
        visualizer.displayMode = c.mode;
        visualizer.recreateFftObjects (c.fftOrder);
        visualizer.bufferSize = c.bufferSize;
        visualizer.triggerSync = c.trigger;
        visualizer.isPaused = c.paused;
        visualizer.displaySampleCount = -1;
        processor.processBlock (block, midi);
        TestAccess::updateTimer (*editor).timerCallback();
        EXPECT_EQ (visualizer.displaySampleCount, c.expectedSamples);
    }

    // No block since the last feed (a stopped stream): the display stays as it is.
    visualizer.isPaused = false;
    processor.processBlock (block, midi);
    TestAccess::updateTimer (*editor).timerCallback();
    visualizer.displaySampleCount = -1;
    for (int i = 0; i < 3; ++i)
        TestAccess::updateTimer (*editor).timerCallback();
    EXPECT_EQ (visualizer.displaySampleCount, -1);
    editor->removeFromDesktop();
}

TEST (EditorTimer, StateRestoredOnAnotherThreadReachesTheEditor)
{
    QsEffectAudioProcessor source;
    source.setParameterArtEnabled (false);
    TestAccess::adaaEnabled (source) = false;
    juce::MemoryBlock state;
    source.getStateInformation (state);

    QsEffectAudioProcessor processor;
    // As a host opens it: the processor knows its active editor.
    std::unique_ptr<Editor> editor (dynamic_cast<Editor*> (processor.createEditorIfNeeded()));
    ASSERT_TRUE (TestAccess::parameterArt (*editor)->isVisible());
    ASSERT_TRUE (TestAccess::adaaEnabled (TestAccess::header (*editor)));

    std::thread host ([&] { processor.setStateInformation (state.getData(), (int) state.getSize()); });
    host.join();
    ASSERT_TRUE (pumpUntil ([&] { return ! TestAccess::parameterArt (*editor)->isVisible(); }));
    EXPECT_FALSE (TestAccess::adaaEnabled (TestAccess::header (*editor)));

    processor.editorBeingDeleted (editor.get()); // as the host does before deleting it
    editor.reset();

    // A restore whose processor goes before the message runs is dropped with it.
    auto doomed = std::make_unique<QsEffectAudioProcessor>();
    std::thread other ([&] { doomed->setStateInformation (state.getData(), (int) state.getSize()); });
    other.join();
    doomed.reset();
    pumpMessages (20);
}

TEST (EditorTimer, SettingsCallbacksBelongToTheNewestSectionUntilItCloses)
{
    auto& settings = qs::SettingsManager::getInstance();
    QsEffectAudioProcessor first, second;
    auto older = openEditor (first);
    auto newer = openEditor (second);

    older.reset(); // not the holder: the newer editor stays subscribed
    ASSERT_TRUE ((bool) settings.onLooperModeChanged);
    ASSERT_TRUE ((bool) settings.onPerformanceDisplayChanged);

    TestAccess::looperMode (second) = 0;
    settings.onLooperModeChanged (qs::SettingsManager::LooperMode::Simple);
    EXPECT_TRUE (TestAccess::bottomSection (*newer)->looperPanel.isVisible());
    EXPECT_FALSE (TestAccess::bottomSection (*newer)->advancedLooperPanel.isVisible());

    newer.reset();
    EXPECT_FALSE ((bool) settings.onLooperModeChanged);
    EXPECT_FALSE ((bool) settings.onPerformanceDisplayChanged);
}

TEST (EditorTimer, FailedSaveOpensADesktopWindow)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    TempFolder temp;
    QsEffectAudioProcessor processor;
    auto editor = openEditor (processor);
    const auto plainFile = temp.folder.getChildFile ("plain.txt");
    plainFile.replaceWithText ("x");
    editor->chooseFile = [&] (const Editor::FileRequest&, std::function<void (const juce::File&)> done) {
        done (plainFile.getChildFile ("p"));
    };
    editor->savePreset();

    const auto findBox = [] () -> juce::Component* {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i); c != nullptr && c->getName() == "Save Failed")
                return c;
        return nullptr;
    };
    ASSERT_TRUE (pumpUntil ([&] { return findBox() != nullptr; }));
    delete findBox();
}

TEST (EditorTimer, ClosingTheEditorClosesItsPresetChooser)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    QsEffectAudioProcessor processor;
    auto editor = openEditor (processor);
    editor->loadPreset();
    ASSERT_NE (TestAccess::presetChooser (*editor), nullptr);

    const auto chooserWindows = [] {
        int n = 0;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i); c != nullptr && c->getName() == "Load Preset")
                ++n;
        return n;
    };
    pumpMessages (50);
    EXPECT_EQ (chooserWindows(), 1);
    editor.reset();
    pumpMessages (50);
    EXPECT_EQ (chooserWindows(), 0);
}

TEST (EditorTimer, ATickWithTheVisualiserAllocatesNothing)
{
    if (! validation::realtime::interposerActive())
        GTEST_SKIP() << "needs the allocation counter";

    // Off the desktop, so the window system's own repaint bookkeeping (the peer's list of dirty
    // regions) stays out of the count; the visualiser is fed as if it were on screen.
    QsEffectAudioProcessor processor;
    auto editor = openEditor (processor);
    auto& visualizer = TestAccess::bottomSection (*editor)->visualizer;
    visualizer.triggerSync = true;
    // The tooltip asks the window system where the mouse is (Xlib allocates its reply): not counted.
    TestAccess::desktopTooltip (*editor).enabled = false;
    // A block of audio before each tick: the feed only runs when the ring has new samples.
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    const auto tick = [&] {
        TestAccess::updateTimer (*editor).timerCallback();
        TestAccess::updateTimer (*editor).feedVisualizerNow();
    };
    processor.processBlock (block, midi);
    tick();
    processor.processBlock (block, midi);

    namespace rt = validation::realtime;
    rt::reset();
    {
        const rt::ScopedWatch watch (rt::heap);
        tick();
    }
    EXPECT_EQ (rt::counts().heapOperations(), 0u) << rt::describeRecordedEvents();
    EXPECT_EQ (visualizer.displaySampleCount, 6144);
}

TEST (EditorTimer, StoredScalesReachTheWindowClampedInOneTick)
{
    struct Case
    {
        float stored;
        int width, height;
        float storedAfter;
    };
    const Case cases[] = {
        { 1.25f, 1750, 1162, 1.25f },
        { 0.3f, 700, 465, 0.5f },
        { 7.0f, 2800, 1860, 2.0f },
        { std::numeric_limits<float>::quiet_NaN(), 1400, 930, 1.0f },
        { std::numeric_limits<float>::infinity(), 1400, 930, 1.0f },
    };

    for (const auto& c : cases)
    {
        QsEffectAudioProcessor processor;
        processor.setUIScale (1.0f);
        auto editor = openEditor (processor);
        processor.setUIScale (c.stored);
        TestAccess::updateTimer (*editor).timerCallback();
        EXPECT_EQ (editor->getWidth(), c.width) << c.stored;
        EXPECT_EQ (editor->getHeight(), c.height) << c.stored;
        EXPECT_FLOAT_EQ (processor.getUIScale(), c.storedAfter) << c.stored;
    }
}
