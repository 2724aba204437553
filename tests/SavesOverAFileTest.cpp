// A save over a file that is there keeps what the file was: its mode, its owner and group where
// the writer may set them, and a file of two names is not split in two. Tried through every
// writer of files: the safe writer itself, preset Save, theme Save As, the per-user settings file,
// the standalone program's settings file and the WAV writer of the loopers and the test player.

#include "TestHelpers.h"

#include "core/SafeFileWriter.h"
#include "core/SettingsManager.h"
#include "core/StandaloneSettingsFile.h"
#include "dsp/loopers/TakeFiles.h"
#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "gui/kit/ThemeEditorComponent.h"
#include "support/AudioFiles.h"
#include "support/EditorSupport.h"
#include "support/LockedOutFiles.h"
#include "support/LogCapture.h"
#include "support/UnwritablePlaces.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
/** While one lives, this thread (alone: the raw call, not the C library's, which sets every
    thread's) is also in `group`. Root only. */
class ScopedAlsoInGroup
{
public:
    explicit ScopedAlsoInGroup (gid_t group)
    {
        previousCount = ::getgroups ((int) std::size (previous), previous);
        active = previousCount >= 0 && ::syscall (SYS_setgroups, 1, &group) == 0;
    }

    ~ScopedAlsoInGroup()
    {
        if (active)
            ::syscall (SYS_setgroups, previousCount, previous);
    }

    bool isActive() const { return active; }

    ScopedAlsoInGroup (const ScopedAlsoInGroup&) = delete;
    ScopedAlsoInGroup& operator= (const ScopedAlsoInGroup&) = delete;

private:
    gid_t previous[64] {};
    int previousCount = -1;
    bool active = false;
};

struct stat statOf (const juce::File& file)
{
    struct stat info {};
    ::lstat (file.getFullPathName().toRawUTF8(), &info);
    return info;
}

/** One writer of files, seen through what every writer has. */
struct Writer
{
    const char* name;
    std::function<juce::File()> target; // where it writes
    std::function<bool (const juce::File&)> save;
};

const juce::String olderText = R"({"lastPresetDirectory": "/older"})";
} // namespace

// Own files of modes 0600, 0664 and 0640 keep their modes; another user's file saved over by
// root stays that user's; a group-writable file saved over by a user of its group keeps its group
// (the owner becomes the writer: only root may give a file away). A file of two names is not
// written, so both names keep the same bytes. No temporary file is left behind.
TEST (SavesOverAFile, KeepItsModeOwnerAndGroupAndRefuseAFileOfTwoNames)
{
    testhelpers::ScopedTempHome home;
    testaudio::TempFolder folder;
    const auto user = testsupport::lockedOutUser();
    testsupport::ScopedLogCapture quiet; // a remembered folder the settings file cannot take, written as another user

    QsEffectAudioProcessor processor;
    auto editor = testsupport::openEditor (processor);
    juce::File presetAnswer;
    juce::StringArray warnings;
    editor->chooseFile = [&] (const auto&, auto done) { done (presetAnswer); };
    editor->showWarning = [&] (const juce::String& title, const juce::String& message) { warnings.add (title + "|" + message); };

    qsCustomLookAndFeel lf;
    qs::gui::ThemeEditorComponent themeEditor (lf);
    juce::File themeAnswer;
    themeEditor.chooseFile = [&] (const juce::String&, const juce::File&, bool, std::function<void (const juce::File&)> done) { done (themeAnswer); };
    themeEditor.askUser = [&] (const juce::MessageBoxOptions& options, std::function<void (int)> done) {
        warnings.add (options.getTitle() + "|" + options.getMessage());
        done (1);
    };

    int folderChanges = 0;
    const Writer writers[] = {
        { "the safe writer", [&] { return folder["kept.bin"]; },
          [] (const juce::File& file) { return qs::core::SafeFileWriter::replaceWithText (file, "new bytes"); } },
        { "preset Save", [&] { return folder["kept.tolvesca2preset"]; },
          [&] (const juce::File& file) {
              warnings.clear();
              presetAnswer = file;
              editor->savePreset();
              return warnings.isEmpty();
          } },
        { "theme Save As", [&] { return folder["kept.thm"]; },
          [&] (const juce::File& file) {
              warnings.clear();
              themeAnswer = file;
              themeEditor.saveThemeAs();
              return warnings.isEmpty();
          } },
        { "the settings file", [&] { return home.settingsFile(); },
          [&] (const juce::File&) {
              qs::SettingsManager store;
              store.setLastPresetDirectory ("/changed/" + juce::String (++folderChanges));
              return ! store.didLastWriteFail();
          } },
        { "the standalone program's settings file", [&] { return home.storeFolder().getChildFile ("tolvesca2.settings"); },
          [] (const juce::File& file) {
              // As the program saves it: the framework's properties file, routed to the program's writer.
              namespace Settings = qs::core::StandaloneSettingsFile;
              Settings::routeFrameworkWrites (true);
              juce::PropertiesFile settings (file, {});
              settings.setValue ("filterState", juce::Uuid().toString());
              const auto saved = settings.saveIfNeeded();
              settings.setNeedsToBeSaved (false); // no second try as it is deleted
              Settings::routeFrameworkWrites (false);
              return saved;
          } },
        { "a recording", [&] { return folder["kept.wav"]; },
          [] (const juce::File& file) {
              juce::String error;
              return qs::dsp::writeWavInSlices (file, 48000.0, 1, 64, [] (juce::AudioBuffer<float>& slice, int) { slice.clear(); }, error);
          } },
    };

    enum class Owner { own, otherUser, groupOfTheWriter };
    struct Row
    {
        const char* name;
        mode_t mode;
        Owner owner;
        bool twoNames = false;
    };
    const Row rows[] = {
        { "an own file of mode 0600", 0600, Owner::own },
        { "an own file of mode 0664", 0664, Owner::own },
        { "an own file of mode 0640", 0640, Owner::own },
        { "another user's file of mode 0664, saved by the superuser", 0664, Owner::otherUser },
        { "a file of mode 0664 of a group the writer is in, saved by a user", 0664, Owner::groupOfTheWriter },
        { "a file of two names", 0644, Owner::own, true },
    };
    constexpr gid_t sharedGroup = 100; // "users": neither the superuser's group nor the writer's own

    home.storeFolder().createDirectory();
    ASSERT_TRUE (testsupport::giveTo (user, home.storeFolder()));
    ASSERT_TRUE (testsupport::giveTo (user, folder.dir));

    for (const auto& w : writers)
        for (const auto& r : rows)
        {
            SCOPED_TRACE (juce::String (w.name) + ", " + r.name);
            if (r.owner != Owner::own && ! user.isOther)
                continue; // only the superuser makes another user's files

            const auto file = w.target();
            ::unlink (file.getFullPathName().toRawUTF8());
            ::unlink (testsupport::otherNameOf (file).getFullPathName().toRawUTF8());
            ASSERT_TRUE (file.replaceWithText (olderText));
            if (r.owner == Owner::otherUser)
            {
                ASSERT_EQ (::chown (file.getFullPathName().toRawUTF8(), user.uid, user.gid), 0);
            }
            if (r.owner == Owner::groupOfTheWriter)
            {
                ASSERT_EQ (::chown (file.getFullPathName().toRawUTF8(), 0, sharedGroup), 0);
            }
            ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), r.mode), 0);
            if (r.twoNames)
            {
                ASSERT_EQ (::link (file.getFullPathName().toRawUTF8(), testsupport::otherNameOf (file).getFullPathName().toRawUTF8()), 0);
            }
            const auto before = statOf (file);
            const auto filesBefore = file.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles);

            bool saved = false;
            {
                std::optional<testsupport::ScopedFileAccessAs> as;
                std::optional<ScopedAlsoInGroup> inGroup;
                if (r.owner == Owner::groupOfTheWriter)
                {
                    inGroup.emplace (sharedGroup);
                    ASSERT_TRUE (inGroup->isActive());
                    as.emplace (user);
                    ASSERT_TRUE (as->isActive());
                }
                saved = w.save (file);
            }

            const auto after = statOf (file);
            EXPECT_EQ (after.st_mode & 07777, r.mode);
            EXPECT_EQ (after.st_uid, r.owner == Owner::groupOfTheWriter ? user.uid : before.st_uid);
            EXPECT_EQ (after.st_gid, before.st_gid);
            EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), filesBefore) << "no temporary file left";

            if (r.twoNames)
            {
                EXPECT_FALSE (saved);
                EXPECT_EQ (after.st_nlink, 2u);
                EXPECT_EQ (file.loadFileAsString(), olderText);
                EXPECT_EQ (testsupport::otherNameOf (file).loadFileAsString(), olderText);
            }
            else
            {
                EXPECT_TRUE (saved) << warnings.joinIntoString ("\n");
                EXPECT_EQ (after.st_nlink, 1u);
                EXPECT_NE (file.loadFileAsString(), olderText);
            }
        }

    // A new file gets the mode it always got: what the process's mask leaves of 0644.
    const auto mask = ::umask (0);
    ::umask (mask);
    for (const auto& w : writers)
    {
        SCOPED_TRACE (juce::String (w.name) + ", a new file");
        const auto file = w.target();
        ::unlink (file.getFullPathName().toRawUTF8());
        ASSERT_TRUE (w.save (file));
        EXPECT_EQ (statOf (file).st_mode & 07777, 0644 & ~mask);
    }
}
