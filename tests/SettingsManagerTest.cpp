#include "core/SettingsManager.h"

#include "TestHelpers.h"
#include "core/SafeFileWriter.h"
#include "support/CallHooks.h"
#include "support/LockedOutFiles.h"
#include "support/LogCapture.h"
#include "support/UnwritablePlaces.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <optional>
#include <thread>

#include <sys/stat.h>

using qs::SettingsManager;
using testhelpers::ScopedTempHome;

namespace
{
class SettingsManagerTest : public ::testing::Test
{
protected:
    ScopedTempHome home;

    void writeSettingsFile (const juce::String& text)
    {
        home.storeFolder().createDirectory();
        ASSERT_TRUE (home.settingsFile().replaceWithText (text));
    }

    /** The keys of the file's JSON object, in file order, with their values. */
    juce::StringPairArray readKeys()
    {
        juce::StringPairArray pairs;
        const auto parsed = juce::JSON::parse (home.settingsFile().loadFileAsString());
        if (auto* object = parsed.getDynamicObject())
            for (const auto& property : object->getProperties())
                pairs.set (property.name.toString(), property.value.toString());
        return pairs;
    }
};
} // namespace

TEST_F (SettingsManagerTest, WithoutAFileStartsWithDefaultsAndCreatesNothing)
{
    ASSERT_EQ (SettingsManager::getSettingsFile(), home.settingsFile());

    SettingsManager store;
    EXPECT_EQ (store.lastPresetDirectory, "");
    EXPECT_EQ (store.lastThemeDirectory, "");
    EXPECT_EQ (store.lastAudioDirectory, "");
    EXPECT_EQ (store.looperMode.load(), (int) SettingsManager::LooperMode::Advanced);
    EXPECT_TRUE (store.displaySignalLevels);
    EXPECT_EQ (store.uiScaleFactor, SettingsManager::UIScaleFactor::Auto);
    EXPECT_FALSE (store.performanceDisplay);

    EXPECT_FALSE (home.settingsFile().exists());
    EXPECT_FALSE (home.storeFolder().exists());
}

TEST_F (SettingsManagerTest, LoadsTheFoldersOfAJsonObjectAndNothingElse)
{
    const auto longest = "/" + juce::String::repeatedString ("a", PATH_MAX - 2);
    struct Row { juce::String text; juce::String preset; juce::String theme; juce::String audio; };
    const Row rows[] = {
        { R"({ "lastPresetDirectory": "/music/presets", "favouriteColour": "green" })", "/music/presets", "", "" },
        { R"({ "lastAudioDirectory": "/a", "lastThemeDirectory": "/t", "lastPresetDirectory": "/p" })", "/p", "/t", "/a" },
        { R"({ "lastPresetDirectory": "relative/folder" })", "relative/folder", "", "" }, // taken as it is
        { R"({ "lastPresetDirectory": 42, "lastThemeDirectory": 2.5 })", "42", "2.5", "" },
        { R"([ "/music/presets", "/themes" ])", "", "", "" },
        { "/music/presets", "", "", "" },
        { R"({ "lastPresetDirectory": )", "", "", "" },
        { "", "", "", "" },
        // A character beyond U+FFFF, as the framework writes it: two escapes, the halves of its
        // UTF-16 form.
        { R"({ "lastPresetDirectory": "/m/mus\ud83c\udfb5", "lastAudioDirectory": "/\uD834\uDD1E" })",
          juce::String::fromUTF8 ("/m/mus\xf0\x9f\x8e\xb5"), "", juce::String::fromUTF8 ("/\xf0\x9d\x84\x9e") },
        { "{ \"lastThemeDirectory\": \"" + longest + "\" }", "", longest, "" }, // as long as a path can be
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.text);
        writeSettingsFile (row.text);

        SettingsManager store;
        EXPECT_EQ (store.lastPresetDirectory, row.preset);
        EXPECT_EQ (store.lastThemeDirectory, row.theme);
        EXPECT_EQ (store.lastAudioDirectory, row.audio);
        EXPECT_EQ (home.settingsFile().loadFileAsString(), row.text) << "loading never writes";
    }
}

TEST_F (SettingsManagerTest, AChangeRewritesTheFileWithExactlyTheThreeFolders)
{
    writeSettingsFile (R"({ "lastPresetDirectory": "/music/presets", "favouriteColour": "green" })");
    SettingsManager store;

    store.setLastThemeDirectory ("/themes/dark");

    const auto keys = readKeys();
    ASSERT_EQ (keys.size(), 3);
    EXPECT_EQ (keys.getAllKeys(), juce::StringArray ({ "lastPresetDirectory", "lastThemeDirectory", "lastAudioDirectory" }));
    EXPECT_EQ (keys["lastPresetDirectory"], "/music/presets");
    EXPECT_EQ (keys["lastThemeDirectory"], "/themes/dark");
    EXPECT_EQ (keys["lastAudioDirectory"], "");

    // Multi-line text, CR LF line ends, no byte-order mark.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (home.settingsFile().loadFileAsData (bytes));
    const auto raw = bytes.toString();
    EXPECT_EQ (raw[0], '{');
    EXPECT_TRUE (raw.contains ("\r\n"));
    EXPECT_FALSE (raw.replace ("\r\n", "").containsChar ('\n'));
}

TEST_F (SettingsManagerTest, SettingAnEqualFolderDoesNotWriteTheFile)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    struct Row { juce::String first, second; juce::String stored; bool secondWrites; };
    const Row rows[] = {
        { "/x/y", "/x/y", "/x/y", false },
        { "/x/y", "/x/y/", "/x/y", false },              // the same folder after normalisation
        { "rel/dir", cwd.getChildFile ("rel/dir").getFullPathName(), cwd.getChildFile ("rel/dir").getFullPathName(), false },
        { "/x/y", "/x/z", "/x/z", true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.first + " then " + row.second);
        home.settingsFile().deleteFile();
        SettingsManager store;

        store.setLastPresetDirectory (row.first);
        ASSERT_TRUE (home.settingsFile().existsAsFile());

        home.settingsFile().deleteFile();
        store.setLastPresetDirectory (row.second);
        EXPECT_EQ (store.lastPresetDirectory, row.stored);
        EXPECT_EQ (home.settingsFile().existsAsFile(), row.secondWrites);
    }

    // A folder equal to the one loaded from the file is not written again either.
    writeSettingsFile (R"({ "lastAudioDirectory": "/loaded" })");
    SettingsManager store;
    home.settingsFile().deleteFile();
    store.setLastAudioDirectory ("/loaded");
    EXPECT_FALSE (home.settingsFile().exists());
}

TEST_F (SettingsManagerTest, AFolderNamingACharacterBeyondTheBasicPlaneSurvivesSaveAndReload)
{
    const auto folder = juce::String::fromUTF8 ("/music/mus\xf0\x9f\x8e\xb5/\xf0\x9d\x84\x9e\xc3\xa9");
    {
        SettingsManager store;
        store.setLastPresetDirectory (folder);
        ASSERT_FALSE (store.didLastWriteFail());
    }
    EXPECT_TRUE (home.settingsFile().loadFileAsString().contains ("mus\\ud83c\\udfb5")) << "as the framework writes it";

    for (int reload = 0; reload < 2; ++reload)
    {
        SettingsManager next;
        EXPECT_FALSE (next.wasFileRefused());
        EXPECT_EQ (next.lastPresetDirectory, folder);
        next.setLastThemeDirectory ("/themes" + juce::String (reload)); // written again
    }
}

// Text no path can be is no folder: the store keeps what it had and writes nothing.
TEST_F (SettingsManagerTest, TextNoPathCanBeIsNoFolder)
{
    const juce::String rows[] = { "/" + juce::String::repeatedString ("a", PATH_MAX - 1),
                                  juce::String::repeatedString ("/a/..", 20000) };

    for (const auto& text : rows)
    {
        SCOPED_TRACE (text.getNumBytesAsUTF8());
        home.settingsFile().deleteFile();
        SettingsManager store;
        store.setLastPresetDirectory ("/p");
        home.settingsFile().deleteFile();

        store.setLastPresetDirectory (text);
        EXPECT_EQ (store.lastPresetDirectory, "/p");
        EXPECT_FALSE (home.settingsFile().exists());
    }
}

// A folder whose name on disk is not UTF-8 (the bytes of a surrogate half, of a character above
// U+10FFFF, Latin-1, or an overlong form of a character), listed as the file browser lists it: the
// file cannot hold its text and read it back, so it is not stored, the log says so and the other
// folders are kept. Before, the first three were written as escapes of surrogate halves and the
// next load refused the whole file (every folder lost); the Latin-1 one was stored as another path
// that does not exist, and so, silently, were the overlong ones (the framework reads "\xc0\xaf"
// as '/' as it takes a path apart: "<folder>/\xc0\xafx" was stored as "<folder>/x").
TEST_F (SettingsManagerTest, AFolderWhoseNameIsNotUtf8IsNotStoredAndTheOthersAreKept)
{
    const auto parent = home.home.getChildFile ("folders");
    ASSERT_TRUE (parent.createDirectory().wasOk());

    struct Row { const char* name; const char* bytes; };
    const Row rows[] = {
        { "a high surrogate half", "\xed\xa0\x80" },
        { "two low surrogate halves", "\xed\xb0\x80\xed\xb0\x80" },
        { "a character above U+10FFFF", "\xf4\x90\x80\x80" },
        { "Latin-1", "caf\xe9" },
        { "an overlong '/' before a name", "\xc0\xaf" "x" },
        { "an overlong '/../' before a name", "\xc0\xaf\xc0\xae\xc0\xae\xc0\xaf" "x" },
        { "a three-byte overlong '/'", "a\xe0\x80\xaf" "b" },
        { "a four-byte overlong '/'", "a\xf0\x80\x80\xaf" "b" },
        { "an overlong 'A'", "\xc1\x81" },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        home.settingsFile().deleteFile();
        const auto onDisk = parent.getFullPathName().toStdString() + "/" + r.bytes;
        ASSERT_EQ (::mkdir (onDisk.c_str(), 0700), 0);

        // The folder as the file browser lists it.
        juce::File listed;
        for (const auto& entry : juce::RangedDirectoryIterator (parent, false, "*", juce::File::findDirectories))
            listed = entry.getFile();
        ASSERT_NE (listed, juce::File());
        ASSERT_STREQ (listed.getFullPathName().toRawUTF8(), onDisk.c_str()) << "the text holds the name's bytes";

        {
            testsupport::ScopedLogCapture log;
            SettingsManager store;
            store.setLastPresetDirectory ("/presets");
            store.setLastAudioDirectory ("/audio");
            store.setLastThemeDirectory (listed.getFullPathName());
            EXPECT_EQ (store.lastThemeDirectory, "") << "not stored";
            EXPECT_FALSE (store.didLastWriteFail());
            EXPECT_TRUE (log.lines.joinIntoString ("\n").contains ("is not UTF-8 text")) << log.lines.joinIntoString ("\n");
        }

        SettingsManager next;
        EXPECT_FALSE (next.wasFileRefused()) << home.settingsFile().loadFileAsString();
        EXPECT_EQ (next.lastPresetDirectory, "/presets");
        EXPECT_EQ (next.lastAudioDirectory, "/audio");
        EXPECT_EQ (next.lastThemeDirectory, "");
        ASSERT_EQ (::rmdir (onDisk.c_str()), 0);
    }
}

// A folder of any UTF-8 name (accents, CJK, an emoji, a character of four bytes), listed as the
// file browser lists it, is stored and read back byte for byte at the next start.
TEST_F (SettingsManagerTest, AFolderOfAUtf8NameIsStoredAndReadBackByteForByte)
{
    const auto parent = home.home.getChildFile ("folders");
    ASSERT_TRUE (parent.createDirectory().wasOk());

    const char* const names[] = { "caf\xc3\xa9 \xc3\x85ngstr\xc3\xb6m", "\xe9\x9f\xb3\xe6\xa5\xbd", "\xf0\x9f\x8e\xb5 loops",
                                  "\xf0\x9d\x84\x9e", "\xef\xbf\xbd\xe2\x80\x8b", "a\x7f" };

    for (const auto* name : names)
    {
        SCOPED_TRACE (name);
        home.settingsFile().deleteFile();
        const auto onDisk = parent.getFullPathName().toStdString() + "/" + name;
        ASSERT_EQ (::mkdir (onDisk.c_str(), 0700), 0);

        juce::File listed;
        for (const auto& entry : juce::RangedDirectoryIterator (parent, false, "*", juce::File::findDirectories))
            listed = entry.getFile();
        ASSERT_STREQ (listed.getFullPathName().toRawUTF8(), onDisk.c_str());

        {
            SettingsManager store;
            store.setLastAudioDirectory (listed.getFullPathName());
            EXPECT_FALSE (store.didLastWriteFail());
        }

        SettingsManager next;
        EXPECT_FALSE (next.wasFileRefused());
        EXPECT_STREQ (next.lastAudioDirectory.toRawUTF8(), onDisk.c_str());
        ASSERT_EQ (::rmdir (onDisk.c_str()), 0);
    }
}

// A folder whose name the framework reads as another path (an overlong '/', which it reads as
// '/'), chosen as a user chooses it: the file browser lists the folder by its bytes, and the file
// chosen in it is the one the framework makes of the folder listed and the name chosen, reading the
// overlong forms as it joins them, so its folder is a path that names nothing. That path is not
// stored, the log says so and the other folders are kept; a folder the framework reads as ".." is
// never listed, so never chosen. Folders of UTF-8 names chosen so, and a new folder typed beside
// such a name, are stored as before. Before, "<folders>/\xc0\xafx" was stored as "<folders>/x", and
// "<folders>/\xc0\xafx/\xc0\xafy" as "<folders>/x/y", folders that do not exist.
TEST_F (SettingsManagerTest, AFolderChosenWhoseNameTheFrameworkReadsAsAnotherPathIsNotStored)
{
    const auto parent = home.home.getChildFile ("folders");
    ASSERT_TRUE (parent.createDirectory().wasOk());
    const auto base = parent.getFullPathName().toStdString();

    // The folder the browser lists last in `in`, as it lists it.
    const auto listedIn = [] (const juce::File& in) {
        juce::File listed;
        for (const auto& entry : juce::RangedDirectoryIterator (in, false, "*", juce::File::findDirectories))
            listed = entry.getFile();
        return listed;
    };

    struct Row { const char* name; std::vector<std::string> folders; bool stored; };
    const Row rows[] = {
        { "an overlong '/' before a name", { "\xc0\xaf" "x" }, false },
        { "a folder within one of an overlong '/'", { "\xc0\xaf" "x", "\xc0\xaf" "y" }, false },
        { "an overlong '/' between two names", { "a\xc0\xaf" "b" }, false },
        { "accents", { "caf\xc3\xa9 \xc3\x85ngstr\xc3\xb6m" }, true },
        { "CJK", { "\xe9\x9f\xb3\xe6\xa5\xbd" }, true },
        { "an emoji", { "\xf0\x9f\x8e\xb5 loops" }, true },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        home.settingsFile().deleteFile();
        auto onDisk = base;
        auto in = parent;
        for (const auto& folder : r.folders)
        {
            onDisk += "/" + folder;
            ASSERT_EQ (::mkdir (onDisk.c_str(), 0700), 0);
            in = listedIn (in);
            ASSERT_STREQ (in.getFullPathName().toRawUTF8(), onDisk.c_str()) << "listed by its bytes";
        }

        // The file chosen in it: the folder listed and the name chosen, as the browser joins them.
        const auto chosen = in.getChildFile ("preset.qspreset");
        const auto folder = chosen.getParentDirectory().getFullPathName();
        struct stat info {};
        if (r.stored)
        {
            EXPECT_EQ (::stat (folder.toRawUTF8(), &info), 0) << "the browser gives the path of the very folder: " << folder;
        }

        {
            testsupport::ScopedLogCapture log;
            SettingsManager store;
            store.setLastPresetDirectory ("/presets");
            store.setLastThemeDirectory (folder);
            EXPECT_EQ (store.lastThemeDirectory, r.stored ? folder : juce::String());
            EXPECT_FALSE (store.didLastWriteFail());
            EXPECT_EQ (log.text().contains ("is not UTF-8 text"), ! r.stored) << log.text();
        }

        SettingsManager next;
        EXPECT_FALSE (next.wasFileRefused());
        EXPECT_EQ (next.lastPresetDirectory, "/presets");
        EXPECT_STREQ (next.lastThemeDirectory.toRawUTF8(), r.stored ? onDisk.c_str() : "");
        ASSERT_GT (std::filesystem::remove_all (base + "/" + r.folders.front()), 0u);
    }

    // A new folder typed beside such a name (a save makes it) is stored; the name read as ".." is
    // not offered at all.
    ASSERT_EQ (::mkdir ((base + "/\xc0\xaf" "x").c_str(), 0700), 0);
    ASSERT_EQ (::mkdir ((base + "/\xc0\xae\xc0\xae").c_str(), 0700), 0);
    {
        std::vector<juce::File> listed;
        for (const auto& entry : juce::RangedDirectoryIterator (parent, false, "*", juce::File::findDirectories))
            listed.push_back (entry.getFile());
        EXPECT_EQ (listed.size(), 1u) << "the browser lists no folder it reads as \"..\"";
    }
    SettingsManager store;
    store.setLastThemeDirectory (parent.getChildFile ("new folder").getFullPathName());
    EXPECT_EQ (store.lastThemeDirectory, parent.getChildFile ("new folder").getFullPathName());
    store.setLastAudioDirectory (parent.getChildFile ("y").getFullPathName());
    EXPECT_EQ (store.lastAudioDirectory, parent.getChildFile ("y").getFullPathName());

    // A folder cleared (as a restored session that names none clears it), and one that names
    // nothing on this machine (a session made on another), are taken as they are.
    store.setLastAudioDirectory ({});
    EXPECT_EQ (store.lastAudioDirectory, juce::String());
    store.setLastAudioDirectory ("/no such folder here/nor this one");
    EXPECT_EQ (store.lastAudioDirectory, "/no such folder here/nor this one");
}

TEST_F (SettingsManagerTest, AMissingSettingsFolderIsCreatedOnTheFirstWrite)
{
    ASSERT_FALSE (home.configDir().exists());
    SettingsManager store;

    store.setLastAudioDirectory ("/recordings");

    EXPECT_TRUE (home.storeFolder().isDirectory());
    ASSERT_TRUE (home.settingsFile().existsAsFile());
    EXPECT_EQ (readKeys()["lastAudioDirectory"], "/recordings");
}

// A folder change the file cannot take (a folder in its place, an own file of mode 444, a full
// disk, a read-only folder or file system, a file of two names) leaves what is there as it was,
// and the log says so at the failed write, with the reason where the program knows it.
TEST_F (SettingsManagerTest, AWriteThatFailsLeavesTheFileAndSaysSoInTheLog)
{
    const auto file = home.settingsFile();
    const auto path = file.getFullPathName();
    const juce::String json = "{\"lastPresetDirectory\": \"/p\"}";

    using testsupport::Unwritable;
    const auto unwritten = [] (Unwritable kind) { return "could not be written: " + testsupport::reasonFor (kind); };
    struct Row
    {
        const char* name;
        std::function<bool()> make;
        juce::String reason;
        bool fullDisk = false;
        std::optional<Unwritable> unwritable = {};
    };
    const Row rows[] = {
        { "a folder in its place", [&] { return file.createDirectory().wasOk(); }, "is not a regular file" },
        { "an own file of mode 444", [&] { return file.replaceWithText (json) && ::chmod (path.toRawUTF8(), 0444) == 0; }, "is read-only" },
        { "a full disk", [&] { return file.replaceWithText (json); }, "could not be written", true },
        { "a new file in a read-only folder", [] { return true; }, unwritten (Unwritable::readOnlyFolder), false, Unwritable::readOnlyFolder },
        { "a new file on a read-only file system", [] { return true; }, unwritten (Unwritable::readOnlyFileSystem), false,
          Unwritable::readOnlyFileSystem },
        { "a file of two names", [] { return true; }, unwritten (Unwritable::otherNames), false, Unwritable::otherNames },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        file.deleteRecursively();
        testsupport::otherNameOf (file).deleteFile();
        home.storeFolder().createDirectory();
        ASSERT_TRUE (r.make());
        SettingsManager store;

        testsupport::ScopedLogCapture log;
        juce::MemoryBlock before;
        {
            std::optional<qs::core::SafeFileWriter::ScopedStreamOpener> full;
            if (r.fullDisk)
                full.emplace ([] (const juce::File&) { return std::make_unique<juce::FileOutputStream> (juce::File ("/dev/full")); });
            std::optional<testsupport::ScopedUnwritable> unwritable;
            if (r.unwritable.has_value())
            {
                unwritable.emplace (*r.unwritable, file, json);
                if (unwritable->isUnavailable())
                    continue; // no right to mount a read-only file system here
                ASSERT_TRUE (unwritable->isActive());
            }
            before = testsupport::contentsAt (file);
            store.setLastPresetDirectory ("/somewhere/else");
        }

        EXPECT_TRUE (store.didLastWriteFail());
        EXPECT_EQ (store.lastPresetDirectory, "/somewhere/else");
        EXPECT_EQ (log.text(), "tolvesca2: the settings file " + path + " " + r.reason
                                   + "; the folders chosen are remembered only until the program ends.");
        EXPECT_TRUE (testsupport::contentsAt (file) == before);
        EXPECT_EQ (file.isDirectory(), juce::String (r.name) == "a folder in its place");
        ::chmod (path.toRawUTF8(), 0644);
    }
}

// A settings file that cannot be looked at, opened or read as the program starts (an I/O error
// at any one of those calls in turn) is no file the store refuses: the log says what the system
// said, the file stays where it is and as it is through every folder change of the session (each
// remembered until the program ends, its write refused with the reason), and the next start reads
// every folder in it. Before, a failed read or open was "holds no JSON object" and the next folder
// change set the file aside and wrote a new one; a failed look was taken for no file at all, and
// the file written over.
TEST_F (SettingsManagerTest, AFileThatCannotBeReadAtStartIsKeptAsItIsThroughTheSession)
{
    const auto file = home.settingsFile();
    const auto path = file.getFullPathName();
    const juce::String json = R"({ "lastPresetDirectory": "/music/presets", "lastThemeDirectory": "/themes", "lastAudioDirectory": "/takes" })";
    writeSettingsFile (json);
    const auto before = testsupport::contentsAt (file);
    const auto aside = file.getSiblingFile (file.getFileName() + ".refused");

    using testsupport::Call;
    struct Row { const char* name; Call call; };
    const Row rows[] = {
        { "lstat", Call::lstat }, { "stat", Call::stat }, { "the framework's stat", Call::stat64 }, { "open", Call::open }, { "read", Call::read },
    };

    for (const auto& r : rows)
    {
        // How many such calls a start makes of the file: each one fails in turn.
        int calls = 0;
        {
            const testsupport::ScopedCallsOn counted (path.toStdString(), { r.call }, [] (const testsupport::CallSeen&, int) { return 0; });
            SettingsManager store;
            calls = counted.count();
        }

        for (int failing = 1; failing <= calls; ++failing)
        {
            SCOPED_TRACE (juce::String (r.name) + " " + juce::String (failing) + " of " + juce::String (calls));
            testsupport::ScopedLogCapture log;
            std::optional<SettingsManager> store;
            {
                const testsupport::ScopedCallsOn failed (path.toStdString(), { r.call },
                                                         [failing] (const testsupport::CallSeen&, int nth) { return nth == failing ? EIO : 0; });
                store.emplace();
            }

            EXPECT_FALSE (store->wasFileRefused());
            const bool read = store->lastPresetDirectory.isNotEmpty();

            if (read)
            {
                EXPECT_EQ (store->lastThemeDirectory, "/themes");
                EXPECT_EQ (store->lastAudioDirectory, "/takes");
            }
            else
            {
                EXPECT_EQ (store->lastThemeDirectory, "");
                EXPECT_EQ (store->lastAudioDirectory, "");
                EXPECT_EQ (log.text(), "tolvesca2: the settings file " + path + " cannot be read (Input/output error); it is neither read nor "
                                       "written until the program starts again, and the folders are not remembered.");

                store->setLastThemeDirectory ("/elsewhere");
                store->setLastPresetDirectory ("/elsewhere/too");
                EXPECT_TRUE (store->didLastWriteFail());
                EXPECT_EQ (store->lastThemeDirectory, "/elsewhere") << "remembered until the program ends";
                EXPECT_TRUE (log.text().contains ("the settings file " + path + " is not written over this session: as the program started, it "
                                                  "cannot be read (Input/output error); the folders chosen are remembered only until the program ends."))
                    << log.text();
                EXPECT_TRUE (testsupport::contentsAt (file) == before) << file.loadFileAsString();
            }

            EXPECT_FALSE (aside.exists());
            store.reset();

            SettingsManager next;
            EXPECT_FALSE (next.wasFileRefused());
            EXPECT_EQ (next.lastPresetDirectory, "/music/presets");
            EXPECT_EQ (next.lastAudioDirectory, "/takes");
            aside.deleteFile();
            writeSettingsFile (json);
        }
    }
}

TEST_F (SettingsManagerTest, ScaleChoicesMapToTheirFactors)
{
    using S = SettingsManager::UIScaleFactor;
    const std::pair<S, float> rows[] = { { S::Auto, 0.0f },    { S::Scale50, 0.5f },  { S::Scale75, 0.75f },
                                         { S::Scale100, 1.0f }, { S::Scale125, 1.25f }, { S::Scale150, 1.5f },
                                         { S::Scale200, 2.0f }, { (S) 7, 0.0f },       { (S) -1, 0.0f } };

    for (auto [choice, factor] : rows)
        EXPECT_EQ (SettingsManager::scaleFactorFor (choice), factor) << (int) choice;
}

TEST_F (SettingsManagerTest, ProcessorFolderSetterFromAnotherThreadReachesTheSharedStoreOnTheMessageThread)
{
    auto& shared = SettingsManager::getInstance();
    const juce::ScopeGuard restore { [&shared, saved = shared.lastPresetDirectory] { shared.lastPresetDirectory = saved; } };

    auto proc = std::make_unique<QsEffectAudioProcessor>();
    std::thread ([&] { proc->setLastPresetDirectory ("/from/host/thread"); }).join();

    EXPECT_EQ (proc->getLastPresetDirectory(), "/from/host/thread");
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return shared.lastPresetDirectory == "/from/host/thread"; }));
    EXPECT_EQ (readKeys()["lastPresetDirectory"], "/from/host/thread");
}
