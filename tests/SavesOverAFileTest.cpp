// A save over a file that is there keeps what the file was: its mode, its owner and group where
// the writer may set them, its access control list and user attributes, and a file of two names
// is not split in two. A save is whole or refused with its reason, the old file as it was: on a
// full disk, over a device, a pipe, a socket or a folder, under a name too long, in a folder
// where only a file's owner may replace it. Its temporary file shows no more than the old file
// did, and those a crash left are cleared. Tried through every writer of files: the safe writer
// itself, preset Save, theme Save As, the per-user settings file, the standalone program's
// settings file and its window's "Save current state...", and the WAV writer of the loopers and
// the test player.

#include "TestHelpers.h"

#include "core/SafeFileWriter.h"
#include "core/SettingsManager.h"
#include "core/StandaloneSavedState.h"
#include "core/StandaloneSettingsFile.h"
#include "dsp/loopers/TakeFiles.h"
#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "gui/kit/ThemeEditorComponent.h"
#include "support/AudioFiles.h"
#include "support/CallHooks.h"
#include "support/EditorSupport.h"
#include "support/LockedOutFiles.h"
#include "support/LogCapture.h"
#include "support/UnwritablePlaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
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
    bool namedByTheUser = true;                       // false: it writes one file of its own (`target`)
    const char* refusesSpecialFilesAs = nullptr;      // its own words for a file that is not a regular one
};

const juce::String olderText = R"({"lastPresetDirectory": "/older"})";

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

/** The value of the extended attribute `name` of `file`; nothing when it has none. */
std::optional<std::string> attributeOf (const juce::File& file, const char* name)
{
    char value[1024];
    const auto size = ::getxattr (file.getFullPathName().toRawUTF8(), name, value, sizeof (value));
    return size < 0 ? std::nullopt : std::optional<std::string> (std::string (value, (size_t) size));
}

/** An access control list (the kernel's form of system.posix_acl_access) that lets `user` read
    and write besides the owner, and the owning group and others what is given (read: mode 0664,
    the group bits being its mask). */
std::string accessControlListFor (uid_t user, uint16_t groupPermissions = 4, uint16_t otherPermissions = 4)
{
    struct Entry
    {
        uint16_t tag, permissions;
        uint32_t id;
    };
    constexpr uint32_t noId = ~0u;
    const Entry entries[] = { { 0x01, 6, noId }, { 0x02, 6, user }, { 0x04, groupPermissions, noId }, { 0x10, 6, noId }, { 0x20, otherPermissions, noId } };

    std::string bytes;
    const auto append = [&bytes] (uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes += (char) ((value >> (8 * i)) & 0xff);
    };
    append (2, 4); // the version
    for (const auto& e : entries)
        append (e.tag, 2), append (e.permissions, 2), append (e.id, 4);
    return bytes;
}

/** Makes `file` (a link itself, not what it leads to) look last written two hours ago, as the
    leftover of a save killed that long ago: a save takes only a temporary file unwritten for an
    hour for a leftover, as another live save's lock is not seen through every mount. */
bool ageAsALeftover (const juce::File& file)
{
    struct timespec times[2] {};
    if (::clock_gettime (CLOCK_REALTIME, &times[0]) != 0)
        return false;
    times[0].tv_sec -= 2 * 60 * 60;
    times[1] = times[0];
    return ::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

/** What a save run in a child process said, and whether it ended at all. */
struct ChildSave
{
    bool finished = false, saved = false;
    juce::String said;
};

/** Runs `save` in a child process, once `prepare` (run there first) has set it up; nothing is
    saved, and the child says it did not finish, where `prepare` fails. The child ends within a
    minute whatever it does. */
ChildSave saveInAChild (const std::function<bool()>& prepare, const std::function<bool()>& save, const std::function<juce::String()>& said)
{
    int answer[2];
    if (::pipe (answer) != 0)
        return {};

    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close (answer[0]);
        ::alarm (60);
        if (! prepare())
            ::_exit (2);
        const bool saved = save();
        const auto text = (saved ? "1" : "0") + said().toStdString();
        (void) ! ::write (answer[1], text.data(), text.size());
        ::_exit (0);
    }

    ::close (answer[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read (answer[0], buffer, sizeof (buffer))) != 0;)
        if (n > 0)
            text.append (buffer, (size_t) n);
        else if (errno != EINTR)
            break;
    ::close (answer[0]);

    int status = 0;
    if (child < 0 || ::waitpid (child, &status, 0) != child || ! WIFEXITED (status) || WEXITSTATUS (status) != 0 || text.empty())
        return {};
    return { true, text[0] == '1', juce::String::fromUTF8 (text.data() + 1, (int) text.size() - 1) };
}

/** Runs `refusalsOf (p)` in `processes` child processes at once, p from 0 (each ends within two
    minutes); the sum of the refusals they counted (each at most 255), -1 where one did not end. */
int refusalsInProcesses (int processes, const std::function<int (int process)>& refusalsOf)
{
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p)
    {
        const pid_t child = ::fork();
        if (child == 0)
        {
            ::alarm (120);
            ::_exit (std::min (refusalsOf (p), 255));
        }
        children.push_back (child);
    }
    int sum = 0;
    for (const pid_t child : children)
    {
        int status = 0;
        const bool ended = child > 0 && ::waitpid (child, &status, 0) == child && WIFEXITED (status);
        sum = ended && sum >= 0 ? sum + WEXITSTATUS (status) : -1;
    }
    return sum;
}

/** Runs `save` in a child process that may write no file beyond `allowedBytes`: a write past
    them fails as on a full disk (EFBIG, its signal ignored), a write across them is cut short. */
ChildSave saveOnAFullDisk (rlim_t allowedBytes, const std::function<bool()>& save, const std::function<juce::String()>& said)
{
    return saveInAChild ([allowedBytes] {
        ::signal (SIGXFSZ, SIG_IGN);
        const rlimit limit { allowedBytes, allowedBytes };
        return ::setrlimit (RLIMIT_FSIZE, &limit) == 0;
    }, save, said);
}
} // namespace

namespace
{
/** Every writer of files, with what each needs (an editor, a theme editor, a home of its own),
    and what the last save said when it failed. */
class SavesOverAFile : public ::testing::Test
{
protected:
    testhelpers::ScopedTempHome home;
    testaudio::TempFolder folder;
    const testsupport::LockedOutUser user = testsupport::lockedOutUser();
    testsupport::ScopedLogCapture log; // a remembered folder the settings file cannot take, written as another user

    QsEffectAudioProcessor processor;
    std::unique_ptr<QsEffectAudioProcessorEditor> editor = testsupport::openEditor (processor);
    juce::File presetAnswer;
    juce::StringArray warnings;

    qsCustomLookAndFeel lf;
    qs::gui::ThemeEditorComponent themeEditor { lf };
    juce::File themeAnswer;

    int folderChanges = 0;
    int recordingFrames = 64;
    juce::String said; // what the last save that failed told the user

    static constexpr size_t safeWriterBytes = 10000;

    std::vector<Writer> writers;

    SavesOverAFile()
    {
        editor->chooseFile = [&] (const auto&, auto done) { done (presetAnswer); };
        editor->showWarning = [&] (const juce::String& title, const juce::String& message) { warnings.add (title + "|" + message); };
        // Saved over a file that is there, as the user asked: "File already exists" answered yes.
        editor->askQuestion = [] (const juce::String&, const juce::String&, const juce::String&, const juce::String&,
                                  std::function<void (bool)> answer) { answer (true); };
        themeEditor.chooseFile = [&] (const juce::String&, const juce::File&, bool, std::function<void (const juce::File&)> done) {
            done (themeAnswer);
        };
        themeEditor.askUser = [&] (const juce::MessageBoxOptions& options, std::function<void (int)> done) {
            if (options.getTitle() != "File already exists")
                warnings.add (options.getTitle() + "|" + options.getMessage());
            done (1);
        };

        writers = {
            { "the safe writer", [&] { return folder["kept.bin"]; },
              [&] (const juce::File& file) {
                  auto why = qs::core::SafeFileWriter::Failure::none;
                  const juce::String bytes = juce::String::repeatedString ("new bytes ", (int) safeWriterBytes / 10);
                  const bool saved = qs::core::SafeFileWriter::replaceWithData (file, bytes.toRawUTF8(), safeWriterBytes, &why);
                  said = qs::core::SafeFileWriter::describe (why);
                  return saved;
              } },
            { "preset Save", [&] { return folder["kept.tolvesca2preset"]; },
              [&] (const juce::File& file) {
                  warnings.clear();
                  presetAnswer = file;
                  editor->savePreset();
                  said = warnings.joinIntoString ("\n");
                  return warnings.isEmpty();
              } },
            { "theme Save As", [&] { return folder["kept.thm"]; },
              [&] (const juce::File& file) {
                  warnings.clear();
                  themeAnswer = file;
                  themeEditor.saveThemeAs();
                  said = warnings.joinIntoString ("\n");
                  return warnings.isEmpty();
              } },
            { "the settings file", [&] { return home.settingsFile(); },
              [&] (const juce::File&) {
                  qs::SettingsManager store;
                  log.lines.clear();
                  store.setLastPresetDirectory ("/changed/" + juce::String (++folderChanges));
                  said = log.text();
                  return ! store.didLastWriteFail();
              },
              false, "is not a regular file" },
            { "the standalone program's settings file", [&] { return home.storeFolder().getChildFile ("tolvesca2.settings"); },
              [&] (const juce::File& file) {
                  // The bytes the framework's properties file hands the program's writer (the
                  // program's own start test covers that hand-over; the properties file reads its
                  // file when it is made, which would wait for ever on a pipe).
                  const juce::String xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"filterState\" val=\""
                                           + juce::Uuid().toString() + "\"/>\n</PROPERTIES>\n";
                  log.lines.clear();
                  const bool saved = qs::core::StandaloneSettingsFile::write (file, xml.toRawUTF8(), xml.getNumBytesAsUTF8());
                  said = log.text();
                  return saved;
              },
              false },
            { "the standalone window's Save current state", [&] { return folder["kept.state"]; },
              [&] (const juce::File& file) {
                  // As the window saves it: the processor's state, to the file the user chose.
                  juce::MemoryBlock data;
                  processor.getStateInformation (data);
                  juce::String message;
                  const bool saved = qs::core::StandaloneSavedState::write (file, data, message);
                  said = message;
                  return saved;
              } },
            { "a recording", [&] { return folder["kept.wav"]; },
              [&] (const juce::File& file) {
                  juce::String error;
                  const bool saved = qs::dsp::writeWavInSlices (file, 48000.0, 1, recordingFrames, [] (juce::AudioBuffer<float>& slice, int) {
                      slice.clear();
                  }, error);
                  said = error;
                  return saved;
              } },
        };
    }

    /** Where a save is killed: before the first byte of its temporary file, or at the sync of
        its bytes (every byte written, the old file's owner, mode and attributes given). */
    enum class Killed
    {
        beforeItsFirstByte,
        atItsSync
    };

    /** The temporary file a save of `file` by `w` leaves when the process making it is killed
        (as `user` where `asTheUser`); no file when it leaves none. */
    juce::File leftoverOfACrash (const Writer& w, const juce::File& file, bool asTheUser = false, Killed killed = Killed::beforeItsFirstByte)
    {
        const auto before = namesIn (file.getParentDirectory());
        const pid_t child = ::fork();
        if (child == 0)
        {
            ::alarm (60);
            std::optional<testsupport::ScopedFileAccessAs> as;
            if (asTheUser)
                as.emplace (user);
            // Killed at the save of `file` (a writer may save its settings on the way there).
            const qs::core::SafeFileWriter::ScopedStreamOpener atTheFirstByte ([&file, killed] (const juce::File& temporary) {
                if (killed == Killed::beforeItsFirstByte && temporary.getParentDirectory() == file.getParentDirectory())
                    ::_exit (0);
                return std::make_unique<juce::FileOutputStream> (temporary);
            });
            const auto temporaryStart = file.getParentDirectory().getFullPathName() + "/." + file.getFileNameWithoutExtension() + "~saving-";
            const testsupport::ScopedCallHook atTheSync (testsupport::Call::fsync, [&] (const testsupport::CallSeen& call) {
                char named[PATH_MAX];
                const auto length = ::readlink (("/proc/self/fd/" + std::to_string (call.fd)).c_str(), named, sizeof (named));
                if (killed == Killed::atItsSync && length > 0 && juce::String::fromUTF8 (named, (int) length).startsWith (temporaryStart))
                    ::_exit (0);
                return 0;
            });
            w.save (file);
            ::_exit (1); // the save never reached its temporary file
        }

        int status = 0;
        if (child < 0 || ::waitpid (child, &status, 0) != child || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        {
            ADD_FAILURE() << "the save never reached its temporary file: " << said;
            return {};
        }
        for (const auto& name : namesIn (file.getParentDirectory()))
            if (std::find (before.begin(), before.end(), name) == before.end())
                return file.getSiblingFile (name);
        return {};
    }

    /** The names in `folder`, hidden ones too. */
    static std::vector<juce::String> namesIn (const juce::File& folder)
    {
        std::vector<juce::String> names;
        if (DIR* listing = ::opendir (folder.getFullPathName().toRawUTF8()))
        {
            while (const auto* entry = ::readdir (listing))
                if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                    names.push_back (juce::String::fromUTF8 (entry->d_name));
            ::closedir (listing);
        }
        return names;
    }

    /** Makes `file` hold `text` anew, of this process's user, mode 0644, of one name. */
    static bool makeOlder (const juce::File& file, const juce::String& text = olderText)
    {
        ::unlink (file.getFullPathName().toRawUTF8());
        ::unlink (testsupport::otherNameOf (file).getFullPathName().toRawUTF8());
        return file.replaceWithText (text);
    }
};
} // namespace

// Own files of modes 0600, 0664 and 0640 keep their modes; another user's file saved over by
// root stays that user's; a group-writable file saved over by a user of its group keeps its group
// (the owner becomes the writer: only root may give a file away), and loses its set-ID bits, as a
// write in place would have had them cleared; root saving another user's set-ID file keeps them.
// A file with an access control list keeps the list (its group bits are the list's mask, so a
// copy of the mode alone would give the group the mask's rights), and user attributes are kept.
// A file of two names is not written, so both names keep the same bytes. No temporary file is
// left behind.
TEST_F (SavesOverAFile, KeepItsModeOwnerAndGroupAndRefuseAFileOfTwoNames)
{
    enum class Owner { own, otherUser, groupOfTheWriter };
    struct Row
    {
        const char* name;
        mode_t mode;
        Owner owner;
        bool twoNames = false;
        mode_t keptMode = 0; // when it is not `mode`
        bool attributes = false;
    };
    const Row rows[] = {
        { "an own file of mode 0600", 0600, Owner::own },
        { "an own file of mode 0664", 0664, Owner::own },
        { "an own file of mode 0640", 0640, Owner::own },
        { "another user's file of mode 0664, saved by the superuser", 0664, Owner::otherUser },
        { "a file of mode 0664 of a group the writer is in, saved by a user", 0664, Owner::groupOfTheWriter },
        { "a file of two names", 0644, Owner::own, true },
        { "another user's set-ID file of mode 06775, saved by the superuser", 06775, Owner::otherUser },
        { "a set-ID file of mode 06775 of a group the writer is in, saved by a user", 06775, Owner::groupOfTheWriter, false, 0775 },
        { "an own file with an access control list and a user attribute", 0664, Owner::own, false, 0, true },
    };
    constexpr gid_t sharedGroup = 100; // "users": neither the superuser's group nor the writer's own
    const auto list = accessControlListFor (65534);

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
            ASSERT_TRUE (makeOlder (file));
            const auto path = file.getFullPathName();
            if (r.owner == Owner::otherUser)
            {
                ASSERT_EQ (::chown (path.toRawUTF8(), user.uid, user.gid), 0);
            }
            if (r.owner == Owner::groupOfTheWriter)
            {
                ASSERT_EQ (::chown (path.toRawUTF8(), 0, sharedGroup), 0);
            }
            ASSERT_EQ (::chmod (path.toRawUTF8(), r.mode), 0);
            if (r.twoNames)
            {
                ASSERT_EQ (::link (path.toRawUTF8(), testsupport::otherNameOf (file).getFullPathName().toRawUTF8()), 0);
            }
            if (r.attributes)
            {
                if (::setxattr (path.toRawUTF8(), "system.posix_acl_access", list.data(), list.size(), 0) != 0
                    || ::setxattr (path.toRawUTF8(), "user.origin", "kept", 4, 0) != 0)
                {
                    GTEST_LOG_ (INFO) << "no access control lists or user attributes here: " << std::strerror (errno);
                    continue;
                }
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
            EXPECT_EQ (after.st_mode & 07777, r.keptMode != 0 ? r.keptMode : r.mode);
            EXPECT_EQ (after.st_uid, r.owner == Owner::groupOfTheWriter ? user.uid : before.st_uid);
            EXPECT_EQ (after.st_gid, before.st_gid);
            EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), filesBefore) << "no temporary file left";
            if (r.attributes)
            {
                EXPECT_EQ (attributeOf (file, "system.posix_acl_access"), list);
                EXPECT_EQ (attributeOf (file, "user.origin"), "kept");
            }

            if (r.twoNames)
            {
                EXPECT_FALSE (saved);
                EXPECT_EQ (after.st_nlink, 2u);
                EXPECT_EQ (file.loadFileAsString(), olderText);
                EXPECT_EQ (testsupport::otherNameOf (file).loadFileAsString(), olderText);
            }
            else
            {
                EXPECT_TRUE (saved) << said;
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

// On a nearly full disk a save whose bytes do not all reach the disk is refused, says that the
// disk is full, and leaves the old file byte for byte: with one byte too few, a page too few, one
// page of room and no room at all. (A write that takes part of its bytes returns the count and sets no error: only
// a count of every write tells.) The save runs in a child process whose largest file is cut to
// the room left, which cuts writes as a full disk does.
TEST_F (SavesOverAFile, OnAFullDiskAreRefusedSayingSoAndKeepTheOldFile)
{
    recordingFrames = 70400; // a take of 211 KB, written in slices
    home.storeFolder().createDirectory();

    struct Row
    {
        const char* name;
        std::function<rlim_t (rlim_t bytes)> room; // the room a save of `bytes` finds
    };
    const Row rows[] = {
        { "one byte short", [] (rlim_t bytes) { return bytes - 1; } },
        { "the last page short", [] (rlim_t bytes) { return (bytes - 1) / 4096 * 4096; } },
        { "one page of room", [] (rlim_t bytes) { return std::min ((rlim_t) 4096, bytes - 1); } },
        { "no room at all", [] (rlim_t) { return (rlim_t) 0; } },
    };

    for (const auto& w : writers)
    {
        // The size of what it writes, from a save with room enough.
        const auto file = w.target();
        ::unlink (file.getFullPathName().toRawUTF8());
        ASSERT_TRUE (w.save (file)) << w.name << ": " << said;
        const auto bytes = (rlim_t) file.getSize();
        ASSERT_GT (bytes, 1u);

        for (const auto& r : rows)
        {
            SCOPED_TRACE (juce::String (w.name) + " of " + juce::String ((juce::int64) bytes) + " bytes, " + r.name);
            ASSERT_TRUE (makeOlder (file));
            const auto before = bytesOf (file);
            const auto filesBefore = file.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, "*");

            const auto save = saveOnAFullDisk (r.room (bytes), [&] { return w.save (file); }, [&] { return said; });

            ASSERT_TRUE (save.finished);
            EXPECT_FALSE (save.saved);
            EXPECT_TRUE (save.said.contains ("the disk is full")) << save.said;
            EXPECT_TRUE (bytesOf (file) == before) << "kept " << file.getSize() << " bytes";
            EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, "*"), filesBefore) << "no temporary file left";
        }
    }

    EXPECT_EQ (qs::core::SafeFileWriter::saveFailureMessage ("preset", qs::core::SafeFileWriter::Failure::diskFull),
               "Could not save preset: the disk is full.");
}

// Only a regular file is replaced. A named pipe, a device, a socket or a folder in the target's
// place, or a link to one, is refused with its reason and left as it was; the save never opens
// it (a pipe would hold it; the superuser saving over a link to a device would replace the
// device itself). The same as another user, who could not write the folder linked to: the
// reason is still that it is a folder.
TEST_F (SavesOverAFile, RefuseWhatIsNoRegularFileWithoutOpeningIt)
{
    enum class Kind { pipe, device, socket, aFolder };
    struct Row
    {
        const char* name;
        Kind kind;
        bool throughALink;
        const char* reason;
    };
    const Row rows[] = {
        { "a named pipe", Kind::pipe, false, "a device, a pipe or a socket" },
        { "a link to a named pipe", Kind::pipe, true, "a device, a pipe or a socket" },
        { "a device", Kind::device, false, "a device, a pipe or a socket" },
        { "a link to a device", Kind::device, true, "a device, a pipe or a socket" },
        { "a socket", Kind::socket, false, "a device, a pipe or a socket" },
        { "a folder", Kind::aFolder, false, "folder" },
        { "a link to a folder", Kind::aFolder, true, "folder" },
    };

    // The kind of file `at` names (not followed), and its removal whatever it is.
    const auto kindAt = [] (const juce::File& at) { return statOf (at).st_mode & S_IFMT; };
    const auto remove = [] (const juce::File& at) {
        if (::unlink (at.getFullPathName().toRawUTF8()) != 0)
            ::rmdir (at.getFullPathName().toRawUTF8());
    };
    const auto make = [] (Kind kind, const juce::File& at) {
        const auto path = at.getFullPathName();
        switch (kind)
        {
            case Kind::pipe: return ::mkfifo (path.toRawUTF8(), 0666) == 0;
            case Kind::device: return ::mknod (path.toRawUTF8(), S_IFCHR | 0666, makedev (1, 3)) == 0; // the null device's numbers
            case Kind::aFolder: return ::mkdir (path.toRawUTF8(), 0755) == 0;
            case Kind::socket:
            {
                sockaddr_un address {};
                address.sun_family = AF_UNIX;
                if (path.getNumBytesAsUTF8() >= sizeof (address.sun_path))
                    return false;
                std::strcpy (address.sun_path, path.toRawUTF8());
                const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
                const bool bound = fd >= 0 && ::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
                ::close (fd);
                return bound;
            }
        }
        return false;
    };

    home.storeFolder().createDirectory();
    ASSERT_TRUE (testsupport::giveTo (user, home.storeFolder()));
    ASSERT_TRUE (testsupport::giveTo (user, folder.dir));

    for (const bool asAnotherUser : { false, true })
        for (const auto& w : writers)
            for (const auto& r : rows)
            {
                SCOPED_TRACE (juce::String (w.name) + ", " + r.name + (asAnotherUser ? ", as another user" : ""));
                if (asAnotherUser && ! user.isOther)
                    continue;

                const auto file = w.target();
                const auto real = file.getSiblingFile ("real-" + file.getFileName());
                remove (file);
                remove (real);
                if (! make (r.kind, r.throughALink ? real : file))
                {
                    ASSERT_EQ (r.kind, Kind::device) << std::strerror (errno);
                    GTEST_LOG_ (INFO) << "no right to make a device here";
                    continue;
                }
                if (r.throughALink)
                {
                    ASSERT_EQ (::symlink (real.getFileName().toRawUTF8(), file.getFullPathName().toRawUTF8()), 0);
                }
                const auto kindBefore = kindAt (file), realKindBefore = kindAt (real);

                bool saved = true;
                {
                    std::optional<testsupport::ScopedFileAccessAs> as;
                    if (asAnotherUser)
                    {
                        as.emplace (user);
                        ASSERT_TRUE (as->isActive());
                    }
                    saved = w.save (file);
                }

                EXPECT_FALSE (saved);
                EXPECT_TRUE (said.contains (r.reason) || (w.refusesSpecialFilesAs != nullptr && said.contains (w.refusesSpecialFilesAs))) << said;
                EXPECT_FALSE (said.contains ("read-only")) << said;
                EXPECT_EQ (kindAt (file), kindBefore);
                EXPECT_EQ (kindAt (real), realKindBefore);
                remove (file);
                remove (real);
            }

    EXPECT_EQ (qs::core::SafeFileWriter::saveFailureMessage ("preset", qs::core::SafeFileWriter::Failure::notRegularFile),
               "Could not save preset: the file is a device, a pipe or a socket.");
    EXPECT_EQ (qs::core::SafeFileWriter::saveFailureMessage ("theme", qs::core::SafeFileWriter::Failure::isFolder),
               "Could not save theme: a folder has that name.");
}

// The temporary file a save writes has, before its first byte, no more access than the file it
// replaces (0600 over a private file: a crash half-way never shows the new bytes to others).
TEST_F (SavesOverAFile, MakeTheirTemporaryNoMoreOpenThanTheFileBeforeItsFirstByte)
{
    home.storeFolder().createDirectory();

    for (const auto& w : writers)
        for (const mode_t mode : { 0600u, 0640u, 0644u })
        {
            SCOPED_TRACE (juce::String (w.name) + ", mode " + juce::String::formatted ("%04o", mode));
            const auto file = w.target();
            ASSERT_TRUE (makeOlder (file));
            ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), mode), 0);

            std::optional<mode_t> temporaryMode;
            {
                const qs::core::SafeFileWriter::ScopedStreamOpener watch ([&] (const juce::File& temporary) {
                    auto stream = std::make_unique<juce::FileOutputStream> (temporary);
                    temporaryMode = statOf (temporary).st_mode & 07777;
                    return stream;
                });
                EXPECT_TRUE (w.save (file)) << said;
            }
            EXPECT_TRUE (temporaryMode.has_value()) << "the save went through its temporary file";
            EXPECT_EQ (temporaryMode.value_or (0777) & ~mode, 0u) << juce::String::formatted ("mode %04o", temporaryMode.value_or (0777));
            EXPECT_EQ (statOf (file).st_mode & 07777, mode);
        }
}

// A save clears the temporary file that a save of the same file by the same user left at a crash
// an hour or more ago, and nothing else: no file a person could have named, however like a
// temporary file it looks (hidden or not, of any digits: "take_temp1.wav",
// ".take_temp12345678.wav"), not another file's, not a folder, a link or a pipe of a leftover's
// name, not one a save in progress holds, not another user's (as the superuser, who may remove
// anything), not one written a moment ago (a live save's, whose lock another mount of the folder
// does not show); and a refused save clears nothing.
TEST_F (SavesOverAFile, ClearOnlyTheLeftoversOfTheirOwnSaves)
{
    home.storeFolder().createDirectory();

    const char* lookAlikes[] = {
        ".{stem}_temp1a2b3c4d{ext}", ".{stem}_temp0{ext}", ".{stem}_temp1{ext}", ".{stem}_temp12345678{ext}",
        ".{stem}_temp1a2b3c4d5{ext}", ".{stem}_temp1A2B{ext}", ".{stem}_tempxyz{ext}", ".{stem}_temp{ext}",
        ".{stem}_temp1a2b{ext}.bak", ".other_temp1a2b{ext}", "{stem}_temp1a2b{ext}", "{stem}_temp1{ext}",
        "{stem}_temp2024{ext}", "{stem}_tempcafe{ext}", "{stem}_temp12345678{ext}", "{stem} copy{ext}",
    };

    for (const auto& w : writers)
    {
        SCOPED_TRACE (w.name);
        const auto file = w.target();
        ASSERT_TRUE (makeOlder (file));
        const auto named = [&] (const juce::String& pattern) {
            return file.getSiblingFile (pattern.replace ("{stem}", file.getFileNameWithoutExtension()).replace ("{ext}", file.getFileExtension()));
        };
        for (const auto* pattern : lookAlikes)
            ASSERT_TRUE (named (pattern).replaceWithText ("a file of the user's"));

        // Leftovers of saves killed half-way (each set aside while the next is made, as a save
        // clears the one before), some then replaced by what is no leftover.
        std::vector<juce::File> crashes;
        for (int i = 0; i < 7; ++i)
        {
            crashes.push_back (leftoverOfACrash (w, file));
            ASSERT_TRUE (crashes.back().existsAsFile()) << "a crash leaves a temporary file";
            ASSERT_TRUE (crashes.back().moveFileTo (crashes.back().getSiblingFile (crashes.back().getFileName() + ".aside")));
        }
        for (const auto& f : crashes)
            ASSERT_TRUE (f.getSiblingFile (f.getFileName() + ".aside").moveFileTo (f));
        const auto leftover = crashes[0], held = crashes[1], folderNamed = crashes[2], linkNamed = crashes[3], pipeNamed = crashes[4],
                   othersLeftover = crashes[5], fresh = crashes[6];
        for (const auto& f : { folderNamed, linkNamed, pipeNamed })
            ASSERT_TRUE (f.deleteFile());
        ASSERT_TRUE (folderNamed.createDirectory().wasOk());
        ASSERT_TRUE (named ("{stem} copy{ext}").createSymbolicLink (linkNamed, true));
        ASSERT_EQ (::mkfifo (pipeNamed.getFullPathName().toRawUTF8(), 0600), 0);
        for (const auto& f : { leftover, held, folderNamed, linkNamed, pipeNamed, othersLeftover })
            ASSERT_TRUE (ageAsALeftover (f)) << f.getFileName();
        for (const auto* pattern : lookAlikes)
            ASSERT_TRUE (ageAsALeftover (named (pattern)));
        const int holder = ::open (held.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE (holder, 0);
        ASSERT_EQ (::flock (holder, LOCK_EX), 0);
        if (user.isOther)
        {
            ASSERT_EQ (::chown (othersLeftover.getFullPathName().toRawUTF8(), user.uid, user.gid), 0);
        }

        // Refused (a file no one may write): nothing is cleared.
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0444), 0);
        EXPECT_FALSE (w.save (file));
        EXPECT_TRUE (leftover.existsAsFile()) << "cleared by a refused save";
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0644), 0);

        EXPECT_TRUE (w.save (file)) << said;
        ::close (holder);

        for (const auto* pattern : lookAlikes)
            EXPECT_EQ (named (pattern).loadFileAsString(), "a file of the user's") << pattern;
        EXPECT_FALSE (leftover.exists()) << "the leftover of a crash is cleared";
        EXPECT_TRUE (held.existsAsFile());
        EXPECT_TRUE (folderNamed.isDirectory());
        EXPECT_TRUE (linkNamed.isSymbolicLink());
        EXPECT_EQ (statOf (pipeNamed).st_mode & S_IFMT, (mode_t) S_IFIFO);
        EXPECT_EQ (othersLeftover.existsAsFile(), user.isOther) << "another user's is kept";
        EXPECT_TRUE (fresh.existsAsFile()) << "one written a moment ago is kept";

        for (const auto* pattern : lookAlikes)
            named (pattern).deleteFile();
        for (const auto& f : { leftover, held, folderNamed, linkNamed, pipeNamed, othersLeftover, fresh })
            f.deleteRecursively();
    }
}

// A write-only file (mode 0200) leaves a write-only temporary file at a crash; its owner, who may
// not read it, still clears it at the next save an hour or more on. As another user, whose files the superuser's
// modes do not keep out.
TEST_F (SavesOverAFile, ClearTheLeftoverOfAWriteOnlyFile)
{
    if (! user.isOther)
        GTEST_SKIP() << "the superuser reads every file: the row needs another user, which only the superuser becomes";

    home.storeFolder().createDirectory();
    ASSERT_TRUE (testsupport::giveTo (user, home.storeFolder()));
    ASSERT_TRUE (testsupport::giveTo (user, folder.dir));

    for (const auto& w : writers)
    {
        SCOPED_TRACE (w.name);
        if (! w.namedByTheUser)
            continue; // the settings files are read before they are written: one its user cannot read is set aside

        const auto file = w.target();
        ASSERT_TRUE (makeOlder (file));
        ASSERT_EQ (::chown (file.getFullPathName().toRawUTF8(), user.uid, user.gid), 0);
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0200), 0);

        const auto leftover = leftoverOfACrash (w, file, true);
        ASSERT_TRUE (leftover.existsAsFile()) << "a crash leaves a temporary file";
        EXPECT_EQ (statOf (leftover).st_mode & 07777, 0200u);
        ASSERT_TRUE (ageAsALeftover (leftover));

        bool saved = false;
        {
            testsupport::ScopedFileAccessAs as (user);
            ASSERT_TRUE (as.isActive());
            saved = w.save (file);
        }
        EXPECT_TRUE (saved) << said;
        EXPECT_FALSE (leftover.exists()) << "the leftover of a crash is cleared";
        leftover.deleteFile();
    }
}

// The superuser's save of another user's file gives its temporary file that user before its
// bytes: one killed at its sync (an hour or more ago) leaves a whole copy of that user's beside
// the file, which the superuser's next save of the file clears, as the owner's own next save would. The file then
// holds that save whole, its owner and mode kept, and no temporary file is left. Nothing else is
// taken for a leftover: not one a save in progress holds, nor one of a third user's, nor a file of
// the owner's of another form (another file's temporary file, 15 digits, another extension). A
// user who may not give a file away takes none of another user's: the superuser's leftover of its
// own file stays through another user's save of it.
TEST_F (SavesOverAFile, ClearTheLeftoversOfTheSuperusersKilledSavesOfAnotherUsersFile)
{
    if (! user.isOther)
        GTEST_SKIP() << "only the superuser gives its temporary files to another user";

    constexpr uid_t thirdUser = 4242;
    home.storeFolder().createDirectory();
    ASSERT_TRUE (testsupport::giveTo (user, home.storeFolder()));
    ASSERT_TRUE (testsupport::giveTo (user, folder.dir));

    for (const auto& w : writers)
    {
        SCOPED_TRACE (w.name);
        const auto file = w.target();
        const auto path = file.getFullPathName();
        ASSERT_TRUE (makeOlder (file));
        ASSERT_EQ (::chown (path.toRawUTF8(), user.uid, user.gid), 0);
        ASSERT_EQ (::chmod (path.toRawUTF8(), 0640), 0);
        auto namesBefore = namesIn (file.getParentDirectory());

        // Leftovers of saves killed at their sync (each set aside while the next is made, as a
        // save clears the one before), one then held, one given a third user.
        std::vector<juce::File> crashes;
        for (int i = 0; i < 3; ++i)
        {
            crashes.push_back (leftoverOfACrash (w, file, false, Killed::atItsSync));
            ASSERT_TRUE (crashes.back().existsAsFile()) << "a killed save leaves its temporary file";
            ASSERT_TRUE (crashes.back().moveFileTo (crashes.back().getSiblingFile (crashes.back().getFileName() + ".aside")));
        }
        for (const auto& f : crashes)
            ASSERT_TRUE (f.getSiblingFile (f.getFileName() + ".aside").moveFileTo (f));
        const auto leftover = crashes[0], held = crashes[1], thirds = crashes[2];
        EXPECT_EQ (statOf (leftover).st_uid, user.uid) << "given the file's owner before it was killed";
        const auto wholeSize = leftover.getSize();
        EXPECT_GT (wholeSize, 0) << "killed after its bytes";
        const int holder = ::open (held.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE (holder, 0);
        ASSERT_EQ (::flock (holder, LOCK_EX), 0);
        ASSERT_EQ (::chown (thirds.getFullPathName().toRawUTF8(), thirdUser, thirdUser), 0);
        const auto digits = leftover.getFileName().fromLastOccurrenceOf ("~saving-", false, false).substring (0, 16);
        const juce::File othersForm[] = {
            file.getSiblingFile (".other~saving-" + digits + file.getFileExtension()),
            file.getSiblingFile ("." + file.getFileNameWithoutExtension() + "~saving-" + digits.substring (1) + file.getFileExtension()),
            file.getSiblingFile (leftover.getFileName() + ".bak"),
        };
        for (const auto& f : othersForm)
        {
            ASSERT_TRUE (leftover.copyFileTo (f));
            ASSERT_EQ (::chown (f.getFullPathName().toRawUTF8(), user.uid, user.gid), 0);
        }
        for (const auto& f : { leftover, held, thirds, othersForm[0], othersForm[1], othersForm[2] })
            ASSERT_TRUE (ageAsALeftover (f)) << f.getFileName();

        EXPECT_TRUE (w.save (file)) << said;
        ::close (holder);

        EXPECT_FALSE (leftover.exists()) << "the superuser's leftover of the user's file is cleared";
        EXPECT_TRUE (held.existsAsFile()) << "held by a save in progress";
        EXPECT_TRUE (thirds.existsAsFile()) << "a third user's";
        for (const auto& f : othersForm)
        {
            EXPECT_TRUE (f.existsAsFile()) << f.getFileName();
            f.deleteFile();
        }
        held.deleteFile();
        thirds.deleteFile();
        EXPECT_EQ (statOf (file).st_uid, user.uid);
        EXPECT_EQ (statOf (file).st_mode & 07777, 0640u);
        EXPECT_EQ (file.getSize(), wholeSize) << "the save whole";
        EXPECT_FALSE (file.loadFileAsString() == olderText);
        auto namesAfter = namesIn (file.getParentDirectory());
        std::sort (namesBefore.begin(), namesBefore.end());
        std::sort (namesAfter.begin(), namesAfter.end());
        EXPECT_EQ (namesAfter, namesBefore) << "no temporary file left";

        // The superuser's own file, saved over by a user who may not give files away.
        ASSERT_TRUE (makeOlder (file));
        ASSERT_EQ (::chmod (path.toRawUTF8(), 0666), 0);
        const auto superusers = leftoverOfACrash (w, file, false, Killed::atItsSync);
        ASSERT_TRUE (superusers.existsAsFile());
        ASSERT_TRUE (ageAsALeftover (superusers));
        bool saved = false;
        {
            testsupport::ScopedFileAccessAs as (user);
            ASSERT_TRUE (as.isActive());
            saved = w.save (file);
        }
        EXPECT_TRUE (saved) << said;
        EXPECT_TRUE (superusers.existsAsFile()) << "another user's save takes none of the superuser's";
        superusers.deleteFile();
    }
}

// A name the file system takes is saved under, however close to its limit of 255 bytes (in
// characters of one byte or of two): the temporary file's name is shortened to fit. A longer
// name is refused, saying so.
TEST_F (SavesOverAFile, SaveUnderEveryNameTheFileSystemTakesAndSayWhenOneIsTooLong)
{
    struct Row
    {
        int bytes;
        const char* character; // the name is made of, before its extension
    };
    const Row rows[] = { { 200, "a" }, { 241, "a" }, { 242, "a" }, { 249, "a" }, { 250, "a" }, { 254, "a" }, { 255, "a" },
                         { 255, "\xc3\xa9" }, { 254, "\xc3\xa9" }, { 256, "a" }, { 300, "\xc3\xa9" } };

    for (const auto& w : writers)
        for (const auto& r : rows)
        {
            SCOPED_TRACE (juce::String (w.name) + ", a name of " + juce::String (r.bytes) + " bytes of " + juce::String::fromUTF8 (r.character));
            if (! w.namedByTheUser)
                continue;

            const auto extension = w.target().getFileExtension().toStdString();
            std::string name;
            const auto characterBytes = std::strlen (r.character);
            while (name.size() + characterBytes + extension.size() <= (size_t) r.bytes)
                name += r.character;
            name.append ((size_t) r.bytes - name.size() - extension.size(), 'a');
            name += extension;
            ASSERT_EQ (name.size(), (size_t) r.bytes);

            const auto file = folder.dir.getChildFile (juce::String::fromUTF8 (name.c_str()));
            const bool saved = w.save (file);
            if (r.bytes <= 255)
            {
                EXPECT_TRUE (saved) << said;
                EXPECT_GT (file.getSize(), 0);
            }
            else
            {
                EXPECT_FALSE (saved);
                EXPECT_TRUE (said.contains ("the name is too long")) << said;
            }
            file.deleteFile();
            EXPECT_EQ (folder.dir.getNumberOfChildFiles (juce::File::findFiles), 0) << "no temporary file left";
        }
}

// In a folder where only a file's owner may replace it (the sticky bit, as /tmp has), another
// user's file that this user may write is not replaced: the rename is refused, and the save says
// why, the file as it was. The superuser makes the folder and the file and saves as another user.
TEST_F (SavesOverAFile, InAFolderWhereOnlyTheOwnerMayReplaceAFileSayWhy)
{
    if (! user.isOther)
        GTEST_SKIP() << "only the superuser makes another user's files";

    home.storeFolder().createDirectory();
    for (const auto& shared : { folder.dir, home.storeFolder() })
    {
        ASSERT_EQ (::chown (shared.getFullPathName().toRawUTF8(), 0, 0), 0);
        ASSERT_EQ (::chmod (shared.getFullPathName().toRawUTF8(), 01777), 0);
    }

    for (const auto& w : writers)
    {
        SCOPED_TRACE (w.name);
        const auto file = w.target();
        ASSERT_TRUE (makeOlder (file));
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0666), 0);
        const auto before = bytesOf (file);
        const auto filesBefore = file.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles);

        bool saved = true;
        {
            testsupport::ScopedFileAccessAs as (user);
            ASSERT_TRUE (as.isActive());
            saved = w.save (file);
        }

        EXPECT_FALSE (saved);
        EXPECT_TRUE (said.contains ("only the file's owner may replace it in this folder")) << said;
        EXPECT_TRUE (bytesOf (file) == before);
        EXPECT_EQ (statOf (file).st_uid, 0u);
        EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), filesBefore) << "no temporary file left";
    }
}

// Saves of one file at once never refuse each other, whether the file system makes files without
// a name or not (then the temporary file is made under its name and locked at once): another
// save landing between the making of a save's temporary file and its lock leaves both saved, the
// later one's bytes in the file; threads and processes saving one file over and over are never
// refused, and the file is always one save's bytes whole.
TEST_F (SavesOverAFile, SavedAtOnceNeverRefuseEachOther)
{
    home.storeFolder().createDirectory();
    const auto noUnnamedFiles = [] (const testsupport::CallSeen&) { return EOPNOTSUPP; };
    const auto bytesOfSave = [] (int saver, int save) {
        return juce::String::repeatedString (juce::String::formatted ("%03d:%05d;", saver, save), 1000);
    };

    for (const bool unnamed : { true, false })
    {
        const auto how = unnamed ? juce::String ("files made without a name") : juce::String ("files made under their name");

        // Another save between this one's steps, at the lock of its temporary file.
        for (const auto& w : writers)
        {
            SCOPED_TRACE (juce::String (w.name) + ", " + how);
            const auto file = w.target();
            ASSERT_TRUE (makeOlder (file));
            const auto between = bytesOfSave (1, 1);
            bool otherSaved = false, landed = false;
            std::optional<testsupport::ScopedCallHook> named;
            if (! unnamed)
                named.emplace (testsupport::Call::linkat, noUnnamedFiles);
            // At the lock of the temporary file: unnamed still, or (made under its name) named.
            const testsupport::ScopedCallHook other (testsupport::Call::flock, [&] (const testsupport::CallSeen& call) {
                struct stat info {};
                if (! landed && (call.flags & LOCK_NB) == 0 && ::fstat (call.fd, &info) == 0 && (unnamed || info.st_nlink > 0))
                {
                    landed = true;
                    otherSaved = qs::core::SafeFileWriter::replaceWithText (file, between);
                }
                return 0;
            });

            EXPECT_TRUE (w.save (file)) << said;
            EXPECT_TRUE (landed);
            EXPECT_TRUE (otherSaved);
            EXPECT_FALSE (file.loadFileAsString() == between) << "the later save wins";
            EXPECT_GT (file.getSize(), 0);
        }

        // Threads at once, and processes at once.
        constexpr int savers = 4, saves = 150;
        const testaudio::TempFolder crowd;
        const auto file = crowd["shared.bin"];
        const auto isOneSaveWhole = [&] {
            const auto text = file.loadFileAsString();
            return text.length() == 10000 && text == juce::String::repeatedString (text.substring (0, 10), 1000);
        };
        std::atomic<int> refused { 0 };
        std::vector<std::thread> threads;
        for (int t = 0; t < savers; ++t)
            threads.emplace_back ([&, t] {
                std::optional<testsupport::ScopedCallHook> named;
                if (! unnamed)
                    named.emplace (testsupport::Call::linkat, noUnnamedFiles);
                for (int i = 0; i < saves; ++i)
                {
                    const auto bytes = bytesOfSave (t, i);
                    if (! qs::core::SafeFileWriter::replaceWithData (file, bytes.toRawUTF8(), bytes.getNumBytesAsUTF8()))
                        refused.fetch_add (1);
                }
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ (refused.load(), 0) << "of " << savers * saves << " saves by " << savers << " threads, " << how;
        EXPECT_TRUE (isOneSaveWhole());

        const int processRefusals = refusalsInProcesses (savers, [&] (int p) {
            std::optional<testsupport::ScopedCallHook> named;
            if (! unnamed)
                named.emplace (testsupport::Call::linkat, noUnnamedFiles);
            int failed = 0;
            for (int i = 0; i < saves; ++i)
            {
                const auto bytes = bytesOfSave (10 + p, i);
                failed += qs::core::SafeFileWriter::replaceWithData (file, bytes.toRawUTF8(), bytes.getNumBytesAsUTF8()) ? 0 : 1;
            }
            return failed;
        });
        EXPECT_EQ (processRefusals, 0) << "of " << savers * saves << " saves by " << savers << " processes, " << how;
        EXPECT_TRUE (isOneSaveWhole());
        EXPECT_EQ (namesIn (crowd.dir).size(), 1u) << "no temporary file left";
    }
}

// A save whose old file another save replaced between its walk and its look at the file's
// attributes, on a file system where the descriptor the walk holds then reads nothing (FUSE
// answers "no such file or directory", NFS a stale handle), is no refusal: the attributes are
// taken from the file that replaced it (the other save gave it the same), so the list, the user
// attributes and the mode are kept, whoever's the file that replaced it is (a group member's save
// makes it neither the old owner's nor this saver's). Where the file was removed after the other save, the save
// makes it anew with the mode the walk saw. Where the file is never replaced, yet every read of
// its attributes answers that it is gone while its name is still there (FUSE's cache of names
// naming a file its daemon let go of, for good), the save waits a little, then is refused with a
// reason the user can act on, not "no such file or directory" for a file that is there; the old
// file is left as it was. No temporary file is left.
TEST_F (SavesOverAFile, TakeTheAttributesOfAFileAnotherSaveReplacedFromTheFileThatReplacedIt)
{
    struct Row
    {
        const char* name;
        int error; // what a descriptor that only looks at a file no more named answers
        bool removed;
        bool goneForGood = false; // not replaced: every read of the file answers `error`, its name still there
        bool byAnotherUser = false; // replaced by a save that makes the file a third user's
    };
    const Row rows[] = {
        { "replaced, as FUSE answers", ENOENT, false },
        { "replaced by another user's save, as FUSE answers", ENOENT, false, false, true },
        { "replaced by another user's save, as NFS answers", ESTALE, false, false, true },
        { "replaced, as NFS answers", ESTALE, false },
        { "replaced, then removed, as FUSE answers", ENOENT, true },
        { "replaced, then removed, as NFS answers", ESTALE, true },
        { "never replaced, yet answering gone for good, as FUSE may", ENOENT, false, true },
    };
    const auto list = accessControlListFor (65534, 0, 0);
    home.storeFolder().createDirectory();

    // A descriptor that only looks (O_PATH) at a file that has no name any more.
    const auto isStale = [] (int fd) {
        const int flags = ::fcntl (fd, F_GETFL);
        char target[PATH_MAX];
        const auto length = ::readlink (("/proc/self/fd/" + std::to_string (fd)).c_str(), target, sizeof (target));
        return flags >= 0 && (flags & O_PATH) != 0 && length > 0 && juce::String::fromUTF8 (target, (int) length).endsWith (" (deleted)");
    };

    for (const auto& w : writers)
        for (const auto& r : rows)
        {
            SCOPED_TRACE (juce::String (w.name) + ", " + r.name);
            if (r.byAnotherUser && ! user.isOther)
                continue; // only the superuser gives a file to another user
            const auto file = w.target();
            const auto path = file.getFullPathName();
            ASSERT_TRUE (makeOlder (file));
            if (::setxattr (path.toRawUTF8(), "system.posix_acl_access", list.data(), list.size(), 0) != 0
                || ::setxattr (path.toRawUTF8(), "user.origin", "kept", 4, 0) != 0)
            {
                GTEST_LOG_ (INFO) << "no access control lists or user attributes here: " << std::strerror (errno);
                return;
            }
            const auto modeBefore = statOf (file).st_mode & 07777;
            const auto namesBefore = namesIn (file.getParentDirectory()).size();
            const auto between = juce::String ("another save's bytes");
            const auto bytesBefore = bytesOf (file);
            const auto old = statOf (file);
            // For good: every descriptor open on the old file reads it as gone, but for the looks
            // of one that only looks (answered from FUSE's cache of attributes).
            const auto isOld = [&old] (int fd) {
                struct stat info {}; // fstatat: not the look stepped into below
                return ::fstatat (fd, "", &info, AT_EMPTY_PATH) == 0 && info.st_dev == old.st_dev && info.st_ino == old.st_ino;
            };
            bool landed = false, otherSaved = false, saved = false;
            const auto answersGone = [&] (int fd, bool aLook) {
                if (r.goneForGood)
                    return landed && isOld (fd) && ! (aLook && (::fcntl (fd, F_GETFL) & O_PATH) != 0);
                return isStale (fd);
            };
            {
                const testsupport::ScopedCallHook looks (testsupport::Call::fstat, [&] (const testsupport::CallSeen& call) {
                    return answersGone (call.fd, true) ? r.error : 0;
                });
                const testsupport::ScopedCallHook byName (testsupport::Call::xattrByName, [&] (const testsupport::CallSeen& call) {
                    const juce::String named (call.path);
                    return named.startsWith ("/proc/self/fd/") && answersGone (named.fromLastOccurrenceOf ("/", false, false).getIntValue(), false) ? r.error : 0;
                });
                // At the lock of the temporary file: after the walk (and the writer's own read of
                // the file), before the attributes.
                const testsupport::ScopedCallHook other (testsupport::Call::flock, [&] (const testsupport::CallSeen& call) {
                    if (! landed && (call.flags & LOCK_NB) == 0)
                    {
                        landed = true;
                        if (r.goneForGood)
                            return 0;
                        otherSaved = qs::core::SafeFileWriter::replaceWithText (file, between);
                        if (r.byAnotherUser)
                            otherSaved = otherSaved && ::chown (path.toRawUTF8(), 4242, (gid_t) -1) == 0;
                        if (r.removed)
                            ::unlink (path.toRawUTF8());
                    }
                    return 0;
                });
                saved = w.save (file);
            }

            if (r.goneForGood)
            {
                EXPECT_FALSE (saved);
                EXPECT_TRUE (said.contains ("the file system keeps answering that the file is gone")) << said;
                EXPECT_FALSE (said.contains ("no such file")) << said;
                EXPECT_TRUE (bytesOf (file) == bytesBefore);
                EXPECT_EQ (attributeOf (file, "system.posix_acl_access"), list);
                EXPECT_EQ (namesIn (file.getParentDirectory()).size(), namesBefore) << "no temporary file left";
                continue;
            }
            EXPECT_TRUE (saved) << said;
            EXPECT_TRUE (landed);
            EXPECT_TRUE (otherSaved);
            EXPECT_TRUE (file.existsAsFile());
            EXPECT_FALSE (file.loadFileAsString() == between) << "the later save wins";
            EXPECT_EQ (statOf (file).st_mode & 07777, modeBefore);
            if (! r.removed)
            {
                EXPECT_EQ (attributeOf (file, "system.posix_acl_access"), list);
                EXPECT_EQ (attributeOf (file, "user.origin"), std::optional<std::string> ("kept"));
            }
            EXPECT_EQ (namesIn (file.getParentDirectory()).size(), namesBefore) << "no temporary file left";
        }
}

namespace
{
/** A folder mounted through FUSE (bindfs, given `options`) over a temporary folder of its own,
    or over `source` where one is given, while it lives; `why` says why it is not, where it is not
    (no bindfs, no /dev/fuse, not allowed to mount). */
struct ScopedFuseFolder
{
    testaudio::TempFolder under, mounted;
    juce::String why;

    explicit ScopedFuseFolder (std::vector<std::string> options = {}, const juce::File& source = {})
    {
        if (::access ("/dev/fuse", R_OK | W_OK) != 0)
        {
            why = "no /dev/fuse to mount through";
            return;
        }
        const pid_t child = ::fork();
        if (child == 0)
        {
            const int null = ::open ("/dev/null", O_WRONLY | O_CLOEXEC);
            if (null >= 0)
                ::dup2 (null, STDOUT_FILENO), ::dup2 (null, STDERR_FILENO);
            options.insert (options.begin(), "bindfs");
            options.push_back ((source == juce::File() ? under.dir : source).getFullPathName().toStdString());
            options.push_back (mounted.dir.getFullPathName().toStdString());
            std::vector<char*> arguments;
            for (auto& option : options)
                arguments.push_back (option.data());
            arguments.push_back (nullptr);
            ::execvp ("bindfs", arguments.data());
            ::_exit (127);
        }
        int status = 0;
        if (child < 0 || ::waitpid (child, &status, 0) != child || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        {
            why = WIFEXITED (status) && WEXITSTATUS (status) == 127 ? "no bindfs (a Debian package) to mount with"
                                                                     : "bindfs could not mount here (not the superuser?)";
            return;
        }
        struct stat below {}, above {};
        if (::stat (under.dir.getFullPathName().toRawUTF8(), &below) != 0 || ::stat (mounted.dir.getFullPathName().toRawUTF8(), &above) != 0
            || below.st_dev == above.st_dev)
            why = "bindfs said it mounted, but the folder is not another file system";
    }

    ~ScopedFuseFolder()
    {
        if (why.isEmpty())
            ::umount2 (mounted.dir.getFullPathName().toRawUTF8(), MNT_DETACH);
    }

    bool isMounted() const { return why.isEmpty(); }
    juce::File operator[] (const juce::String& name) const { return mounted.dir.getChildFile (name); }
};
} // namespace

// On FUSE (a folder mounted through bindfs, which makes no file without a name, and where a
// descriptor that only looks no longer reads a file another save replaced), saves of one file at
// once refuse none, as on ext4: two processes of 300 saves each, then two threads of 200 each.
// The file's user attribute is kept through all of them, and no temporary file is left.
TEST (SavesOnFuse, AtOnceNeverRefuseEachOther)
{
    const ScopedFuseFolder fuse;
    if (! fuse.isMounted())
        GTEST_SKIP() << fuse.why;

    const auto file = fuse["shared.bin"];
    ASSERT_TRUE (file.replaceWithText ("older"));
    const bool hasAttribute = ::setxattr (file.getFullPathName().toRawUTF8(), "user.origin", "kept", 4, 0) == 0;
    const auto saveOnce = [&file] (int saver, int save) {
        const auto bytes = juce::String::repeatedString (juce::String::formatted ("%03d:%05d;", saver, save), 1000);
        auto why = qs::core::SafeFileWriter::Failure::none;
        if (qs::core::SafeFileWriter::replaceWithData (file, bytes.toRawUTF8(), bytes.getNumBytesAsUTF8(), &why))
            return true;
        std::fprintf (stderr, "refused: %s\n", qs::core::SafeFileWriter::describe (why).toRawUTF8());
        return false;
    };

    constexpr int processes = 2, processSaves = 300;
    const int processRefusals = refusalsInProcesses (processes, [&] (int p) {
        int refused = 0;
        for (int i = 0; i < processSaves; ++i)
            refused += saveOnce (p, i) ? 0 : 1;
        return refused;
    });
    EXPECT_EQ (processRefusals, 0) << "of " << processes * processSaves << " saves by " << processes << " processes";

    constexpr int threads = 2, threadSaves = 200;
    std::atomic<int> threadRefusals { 0 };
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back ([&, t] {
            for (int i = 0; i < threadSaves; ++i)
                if (! saveOnce (10 + t, i))
                    threadRefusals.fetch_add (1);
        });
    for (auto& t : running)
        t.join();
    EXPECT_EQ (threadRefusals.load(), 0) << "of " << threads * threadSaves << " saves by " << threads << " threads";

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.length() == 10000 && text == juce::String::repeatedString (text.substring (0, 10), 1000)) << "one save whole";
    if (hasAttribute)
    {
        EXPECT_EQ (attributeOf (file, "user.origin"), std::optional<std::string> ("kept"));
    }
    EXPECT_EQ (fuse.mounted.dir.findChildFiles (juce::File::findFiles, false, "*").size(), 1) << "no temporary file left";
}

namespace
{
/** Two processes of 200 saves each of one file, the first through `throughMount[0]`, the second
    through `throughMount[1]` (the same file in `folder`, reached through another mount): none is
    refused, the file is one save whole and no temporary file is left. */
void saveFromBothAtOnce (const juce::File (&throughMount)[2], const juce::File& folder, const char* how)
{
    constexpr int saves = 200;
    const int refusals = refusalsInProcesses (2, [&] (int p) {
        int refused = 0;
        for (int i = 0; i < saves; ++i)
        {
            const auto bytes = juce::String::repeatedString (juce::String::formatted ("%03d:%05d;", p, i), 1000);
            auto why = qs::core::SafeFileWriter::Failure::none;
            if (! qs::core::SafeFileWriter::replaceWithData (throughMount[p], bytes.toRawUTF8(), bytes.getNumBytesAsUTF8(), &why))
            {
                ++refused;
                std::fprintf (stderr, "refused: %s\n", qs::core::SafeFileWriter::describe (why).toRawUTF8());
            }
        }
        return refused;
    });
    EXPECT_EQ (refusals, 0) << "of " << 2 * saves << " saves, one process through each mount (" << how << ")";

    const auto text = throughMount[1].loadFileAsString();
    EXPECT_TRUE (text.length() == 10000 && text == juce::String::repeatedString (text.substring (0, 10), 1000)) << "one save whole";
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*").size(), 1) << "no temporary file left";
}
} // namespace

// Through two mounts of one folder (a bindfs view and the folder itself, two bindfs views of one
// folder; two sshfs mounts of one folder alike), where a save's lock on its temporary file is not
// seen through the other mount, saves of one file at once refuse none: the clean-up of leftovers
// takes none written a moment ago. Two processes of 200 saves each, one through each mount; the
// file is one save whole and no temporary file is left.
TEST (SavesOnFuse, ThroughTwoMountsOfOneFolderAtOnceNeverRefuseEachOther)
{
    const ScopedFuseFolder fuse;
    if (! fuse.isMounted())
        GTEST_SKIP() << fuse.why;
    const ScopedFuseFolder secondView ({}, fuse.under.dir);
    if (! secondView.isMounted())
        GTEST_SKIP() << secondView.why;

    for (const bool twoViews : { false, true })
    {
        const auto how = twoViews ? "two views of one folder" : "a view and its folder";
        SCOPED_TRACE (how);
        const juce::File throughMount[] = { fuse["shared.bin"], twoViews ? secondView["shared.bin"] : fuse.under.dir.getChildFile ("shared.bin") };
        ASSERT_TRUE (throughMount[1].replaceWithText ("older"));
        saveFromBothAtOnce (throughMount, fuse.under.dir, how);
    }
}

// On FUSE, the file's owner, a member of its group and the superuser saving one file at once
// refuse none: a save whose old file another replaced takes the attributes from the file as it is,
// whoever's it is (a group member's save makes the file theirs, the superuser's keeps the owner
// it found). Three threads of 150 saves each, each its own user; the file is one save whole, of
// its group and mode, and no temporary file is left.
TEST (SavesOnFuse, ByTheOwnerAGroupMemberAndTheSuperuserAtOnceNeverRefuseEachOther)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only the superuser saves as other users";
    const ScopedFuseFolder fuse;
    if (! fuse.isMounted())
        GTEST_SKIP() << fuse.why;

    constexpr uid_t owner = 4242, member = 4243;
    constexpr gid_t group = 4244;
    ASSERT_EQ (::chmod (fuse.under.dir.getFullPathName().toRawUTF8(), 0777), 0);
    const auto file = fuse["shared.bin"];
    ASSERT_TRUE (file.replaceWithText ("older"));
    ASSERT_EQ (::chown (file.getFullPathName().toRawUTF8(), owner, group), 0);
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0664), 0);

    constexpr int saves = 150;
    const testsupport::LockedOutUser users[] = { { owner, group, true }, { member, member, true }, { 0, 0, false } };
    std::atomic<int> refused { 0 }, notAsTheirUser { 0 };
    std::vector<std::thread> savers;
    for (int t = 0; t < 3; ++t)
        savers.emplace_back ([&, t] {
            std::optional<ScopedAlsoInGroup> inGroup;
            if (users[t].uid == member)
                inGroup.emplace (group);
            const testsupport::ScopedFileAccessAs as (users[t]);
            if (! as.isActive() || (inGroup && ! inGroup->isActive()))
            {
                notAsTheirUser.fetch_add (1);
                return;
            }
            for (int i = 0; i < saves; ++i)
            {
                const auto bytes = juce::String::repeatedString (juce::String::formatted ("%03d:%05d;", t, i), 1000);
                auto why = qs::core::SafeFileWriter::Failure::none;
                if (! qs::core::SafeFileWriter::replaceWithData (file, bytes.toRawUTF8(), bytes.getNumBytesAsUTF8(), &why))
                {
                    refused.fetch_add (1);
                    std::fprintf (stderr, "refused: %s\n", qs::core::SafeFileWriter::describe (why).toRawUTF8());
                }
            }
        });
    for (auto& t : savers)
        t.join();
    ASSERT_EQ (notAsTheirUser.load(), 0);
    EXPECT_EQ (refused.load(), 0) << "of " << 3 * saves << " saves by the owner, a group member and the superuser";

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.length() == 10000 && text == juce::String::repeatedString (text.substring (0, 10), 1000)) << "one save whole";
    EXPECT_EQ (statOf (file).st_gid, group);
    EXPECT_EQ (statOf (file).st_mode & 07777, 0664u);
    EXPECT_EQ (fuse.mounted.dir.findChildFiles (juce::File::findFiles, false, "*").size(), 1) << "no temporary file left";
}

// On a file system that shows every file as one user's (bindfs --force-user here; NTFS, exFAT or
// FAT through FUSE and sshfs without a map of users show them so too), a save's temporary file is
// that user's from the start, whoever saves: one a killed save left is cleared by the next save of
// the file once an hour old, as on ext4 (not before: it could be a live save's, seen through
// another mount), and the file is that save's, whole. A file of another form stays.
TEST (SavesOnFuse, ClearTheLeftoversOfKilledSavesWhereEveryFileShowsAsOneUsers)
{
    const ScopedFuseFolder fuse ({ "--force-user=4242", "--force-group=4242" });
    if (! fuse.isMounted())
        GTEST_SKIP() << fuse.why;

    const auto file = fuse["shown.bin"];
    const auto bytes = juce::String::repeatedString ("new bytes ", 1000);
    const auto save = [&] {
        return qs::core::SafeFileWriter::replaceWithData (file, bytes.toRawUTF8(), bytes.getNumBytesAsUTF8());
    };
    ASSERT_TRUE (file.replaceWithText ("older"));
    ASSERT_NE (statOf (file).st_uid, ::geteuid()) << "shown as another user's";
    const auto otherForm = fuse[".shown~saving-0123456789abcde.bin"];
    ASSERT_TRUE (otherForm.replaceWithText ("a file of the user's"));

    const pid_t child = ::fork();
    if (child == 0)
    {
        ::alarm (60);
        qs::core::SafeFileWriter::replaceWith (file, [&] (std::unique_ptr<juce::OutputStream> stream) {
            stream->write (bytes.toRawUTF8(), bytes.getNumBytesAsUTF8());
            ::_exit (0); // killed after its bytes, before the rename
            return true;
        });
        ::_exit (1);
    }
    int status = 0;
    ASSERT_TRUE (child > 0 && ::waitpid (child, &status, 0) == child && WIFEXITED (status) && WEXITSTATUS (status) == 0);
    const auto leftovers = [&] { return fuse.mounted.dir.findChildFiles (juce::File::findFiles, false, ".shown~saving-*"); };
    ASSERT_EQ (leftovers().size(), 2) << "a killed save leaves its temporary file";

    EXPECT_TRUE (save());
    EXPECT_EQ (leftovers().size(), 2) << "written a moment ago: kept";
    for (const auto& f : leftovers())
        ASSERT_TRUE (ageAsALeftover (f));
    EXPECT_TRUE (save());
    EXPECT_EQ (leftovers().size(), 1) << "the leftover cleared";
    EXPECT_TRUE (otherForm.existsAsFile());
    EXPECT_EQ (file.loadFileAsString(), bytes);
}

// In a folder everyone may write that has the sticky bit (/tmp), a link is followed only where
// the kernel's rule for such folders would follow it: the saver's own link, or the folder
// owner's. A link another user made there is refused, saying so, and the file it leads to (the
// saver's own) and the link are left as they were; in a folder that lacks the sticky bit or is not
// everyone's to write (a system link such as /var/run), such a link is followed. The same whether
// the link is at the file's name or is a folder of its path (another user's link to the saver's
// own folder: neither the file there nor a new name in it is written), and whatever
// fs.protected_symlinks says. As the superuser and as another user.
TEST_F (SavesOverAFile, FollowALinkInASharedFolderOnlyWhereTheKernelWould)
{
    if (! user.isOther)
        GTEST_SKIP() << "only the superuser makes another user's links";

    constexpr uid_t planter = 4242;
    struct Row
    {
        const char* name;
        bool asTheUser;      // else the superuser saves
        mode_t folderMode;
        uid_t folderOwner;   // -1: the saver
        uid_t linkOwner;     // -1: the saver
        bool followed;
    };
    constexpr auto theSaver = (uid_t) -1;
    const Row rows[] = {
        { "another user's link in a shared folder, saved by the superuser", false, 01777, 0, planter, false },
        { "another user's link in a shared folder, saved by a user", true, 01777, 0, planter, false },
        { "the saver's own link in a shared folder", true, 01777, 0, theSaver, true },
        { "the folder owner's link in a shared folder", true, 01777, planter, planter, true },
        { "another user's link in a folder without the sticky bit", false, 0777, 0, planter, true },
        { "another user's link in a sticky folder only its owner writes", false, 01755, planter, planter + 1, true },
        { "the superuser's link in the superuser's folder (as /var/run), saved by a user", true, 0755, 0, 0, true },
    };

    testaudio::TempFolder elsewhere;
    home.storeFolder().createDirectory();

    for (const bool atAFolder : { false, true })
        for (const auto& w : writers)
            for (const auto& r : rows)
            {
                SCOPED_TRACE (juce::String (w.name) + ", " + r.name + (atAFolder ? ", a folder of the path" : ", at the file's name"));
                if (atAFolder && ! w.namedByTheUser)
                    continue; // a file of its own, in a folder of its own

                const auto saverId = r.asTheUser ? user.uid : (uid_t) 0;
                const auto extension = w.target().getFileExtension();
                const auto shared = w.target().getParentDirectory();
                const auto link = atAFolder ? shared.getChildFile ("d") : w.target();
                ::unlink (link.getFullPathName().toRawUTF8());
                ASSERT_EQ (::chown (shared.getFullPathName().toRawUTF8(), r.folderOwner == theSaver ? saverId : r.folderOwner, 0), 0);
                ASSERT_EQ (::chmod (shared.getFullPathName().toRawUTF8(), r.folderMode), 0);

                // The saver's own file elsewhere (a dotfile, say), and a link to it or to its folder.
                const auto victim = elsewhere["own" + extension];
                const auto newName = elsewhere["new" + extension];
                ASSERT_TRUE (makeOlder (victim));
                newName.deleteFile();
                ASSERT_EQ (::chown (elsewhere.dir.getFullPathName().toRawUTF8(), saverId, 0), 0);
                ASSERT_EQ (::chown (victim.getFullPathName().toRawUTF8(), saverId, 0), 0);
                const auto leadsTo = atAFolder ? elsewhere.dir : victim;
                ASSERT_EQ (::symlink (leadsTo.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
                ASSERT_EQ (::lchown (link.getFullPathName().toRawUTF8(), r.linkOwner == theSaver ? saverId : r.linkOwner, 0), 0);
                const auto namesBefore = namesIn (elsewhere.dir).size();

                const auto save = [&] (const juce::File& file) {
                    std::optional<testsupport::ScopedFileAccessAs> as;
                    if (r.asTheUser)
                    {
                        as.emplace (user);
                        EXPECT_TRUE (as->isActive());
                    }
                    return w.save (file);
                };
                const auto saidTheLinkIsAnotherUsers = [&] {
                    EXPECT_TRUE (said.contains ("link")) << said;
                    EXPECT_TRUE (said.contains ("another user")) << said;
                };

                const bool saved = save (atAFolder ? link.getChildFile (victim.getFileName()) : link);
                EXPECT_TRUE (link.isSymbolicLink());
                EXPECT_EQ (link.getNativeLinkedTarget(), leadsTo.getFullPathName());
                EXPECT_EQ (saved, r.followed) << said;
                EXPECT_EQ (victim.loadFileAsString() != olderText, r.followed);
                if (! r.followed)
                    saidTheLinkIsAnotherUsers();

                if (atAFolder)
                {
                    EXPECT_EQ (save (link.getChildFile (newName.getFileName())), r.followed) << said;
                    EXPECT_EQ (newName.existsAsFile(), r.followed);
                    if (! r.followed)
                        saidTheLinkIsAnotherUsers();
                }
                EXPECT_EQ (namesIn (elsewhere.dir).size(), namesBefore + (atAFolder && r.followed ? 1u : 0u)) << "no temporary file left";

                ::unlink (link.getFullPathName().toRawUTF8());
                ASSERT_EQ (::chown (shared.getFullPathName().toRawUTF8(), 0, 0), 0);
                ASSERT_EQ (::chmod (shared.getFullPathName().toRawUTF8(), 0755), 0);
            }

    EXPECT_EQ (qs::core::SafeFileWriter::saveFailureMessage ("preset", qs::core::SafeFileWriter::failureOf (0)), "Could not save preset to file.");
}

// A save writes through the folder it checked. The saver's own link in a shared folder leads to a
// file in another user's folder there, which that user swaps with a link of theirs to the saver's
// own folder (an exchange of the two names) between two steps of the save: the save goes on in
// the folder it checked, and the saver's own file of that name is never replaced, no temporary
// file is left in either folder, and the saver's file keeps its mode (the other user's file's is
// not copied onto it). Then the same with the other user swapping over and over while the saver
// saves. As the superuser and as another user.
TEST_F (SavesOverAFile, WriteThroughTheFolderTheyCheckedWhateverIsSwappedInAfter)
{
    if (! user.isOther)
        GTEST_SKIP() << "only the superuser makes another user's folders";

    const testsupport::LockedOutUser planter { 4242, 4242, true };
    struct Row
    {
        const char* name;
        testsupport::Call call; // the swap lands before the first such call
    };
    const Row rows[] = {
        { "swapped at the lock of the temporary file", testsupport::Call::flock },
        { "swapped at the sync of the temporary file", testsupport::Call::fsync },
        { "swapped before the rename", testsupport::Call::rename },
    };

    testaudio::TempFolder victims;
    const auto shared = folder.dir;
    ASSERT_EQ (::chown (shared.getFullPathName().toRawUTF8(), 0, 0), 0);
    ASSERT_EQ (::chmod (shared.getFullPathName().toRawUTF8(), 01777), 0);
    const auto theirs = shared.getChildFile ("att"), theirLink = shared.getChildFile ("lnk");
    // True when `call` is made in the other user's folder (or on a file in it), where it was
    // before the swap.
    const auto inTheirFolder = [theirPath = theirs.getFullPathName()] (const testsupport::CallSeen& call) {
        juce::String at = call.path != nullptr ? juce::String::fromUTF8 (call.path) : juce::String();
        if (call.fd >= 0)
        {
            char path[PATH_MAX] {};
            const auto length = ::readlink (("/proc/self/fd/" + std::to_string (call.fd)).c_str(), path, sizeof (path) - 1);
            at = juce::String::fromUTF8 (path, (int) std::max<ssize_t> (length, 0));
        }
        return at == theirPath || at.startsWith (theirPath + "/");
    };
    const auto swap = [&] {
        const testsupport::ScopedFileAccessAs as (planter);
        return ::renameat2 (AT_FDCWD, theirs.getFullPathName().toRawUTF8(), AT_FDCWD, theirLink.getFullPathName().toRawUTF8(), RENAME_EXCHANGE)
               == 0;
    };

    // The other user's folder with their file (mode 0666), their link to the saver's folder, the
    // saver's own file there (mode 0600) and the saver's own link to the other user's file.
    struct Place
    {
        juce::File link, victim, real;
    };
    const auto makePlace = [&] (const Writer& w, uid_t saverId) {
        const auto extension = w.target().getFileExtension();
        const Place place { shared.getChildFile ("own" + extension), victims["real" + extension], theirs.getChildFile ("real" + extension) };
        for (const auto& at : { theirs, theirLink })
            at.deleteRecursively(), ::unlink (at.getFullPathName().toRawUTF8());
        for (const auto& name : namesIn (victims.dir))
            victims[name].deleteFile();
        ::unlink (place.link.getFullPathName().toRawUTF8());
        EXPECT_EQ (::mkdir (theirs.getFullPathName().toRawUTF8(), 0777), 0);
        EXPECT_EQ (::chmod (theirs.getFullPathName().toRawUTF8(), 0777), 0);
        EXPECT_TRUE (makeOlder (place.real, "their older file"));
        EXPECT_EQ (::chmod (place.real.getFullPathName().toRawUTF8(), 0666), 0);
        for (const auto& at : { theirs, place.real })
            EXPECT_EQ (::chown (at.getFullPathName().toRawUTF8(), planter.uid, planter.gid), 0);
        EXPECT_EQ (::symlink (victims.dir.getFullPathName().toRawUTF8(), theirLink.getFullPathName().toRawUTF8()), 0);
        EXPECT_EQ (::lchown (theirLink.getFullPathName().toRawUTF8(), planter.uid, planter.gid), 0);

        EXPECT_TRUE (makeOlder (place.victim));
        EXPECT_EQ (::chmod (place.victim.getFullPathName().toRawUTF8(), 0600), 0);
        EXPECT_EQ (::chown (victims.dir.getFullPathName().toRawUTF8(), saverId, 0), 0);
        EXPECT_EQ (::chown (place.victim.getFullPathName().toRawUTF8(), saverId, 0), 0);
        EXPECT_EQ (::symlink (place.real.getFullPathName().toRawUTF8(), place.link.getFullPathName().toRawUTF8()), 0);
        EXPECT_EQ (::lchown (place.link.getFullPathName().toRawUTF8(), saverId, 0), 0);
        return place;
    };
    // The other user's folder, wherever the swaps left it.
    const auto theirFolder = [&] { return theirs.isSymbolicLink() ? theirLink : theirs; };
    const auto victimKept = [&] (const Place& place) {
        return place.victim.loadFileAsString() == olderText && (statOf (place.victim).st_mode & 07777) == 0600 && namesIn (victims.dir).size() == 1;
    };

    for (const bool asTheUser : { false, true })
        for (const auto& w : writers)
        {
            if (! w.namedByTheUser)
                continue;
            const auto saverId = asTheUser ? user.uid : (uid_t) 0;

            for (const auto& r : rows)
            {
                SCOPED_TRACE (juce::String (w.name) + ", " + r.name + (asTheUser ? ", saved by a user" : ", saved by the superuser"));
                const auto place = makePlace (w, saverId);
                bool swapped = false, saved = false;
                {
                    const testsupport::ScopedCallHook between (r.call, [&] (const testsupport::CallSeen& call) {
                        if (! swapped && inTheirFolder (call) && (r.call != testsupport::Call::flock || (call.flags & LOCK_NB) == 0))
                            swapped = swap();
                        return 0;
                    });
                    std::optional<testsupport::ScopedFileAccessAs> as;
                    if (asTheUser)
                        as.emplace (user);
                    saved = w.save (place.link);
                }

                EXPECT_TRUE (swapped);
                EXPECT_TRUE (saved) << said;
                EXPECT_TRUE (victimKept (place)) << "the saver's own file, " << place.victim.loadFileAsString();
                EXPECT_EQ (namesIn (theirFolder()).size(), 1u) << "no temporary file left in the folder written";
                EXPECT_NE (theirFolder().getChildFile (place.real.getFileName()).loadFileAsString(), "their older file");
            }

            // The other user swapping over and over.
            SCOPED_TRACE (juce::String (w.name) + ", swapped over and over" + (asTheUser ? ", saved by a user" : ", saved by the superuser"));
            const auto place = makePlace (w, saverId);
            std::atomic<bool> done { false };
            std::thread swapper ([&] {
                while (! done.load())
                    swap();
            });
            constexpr int saves = 200;
            int victimReplaced = 0, leftInVictims = 0;
            for (int i = 0; i < saves; ++i)
            {
                std::optional<testsupport::ScopedFileAccessAs> as;
                if (asTheUser)
                    as.emplace (user);
                w.save (place.link);
                as.reset();
                if (place.victim.loadFileAsString() != olderText || (statOf (place.victim).st_mode & 07777) != 0600)
                {
                    ++victimReplaced;
                    EXPECT_TRUE (makeOlder (place.victim));
                    EXPECT_EQ (::chmod (place.victim.getFullPathName().toRawUTF8(), 0600), 0);
                    EXPECT_EQ (::chown (place.victim.getFullPathName().toRawUTF8(), saverId, 0), 0);
                }
                leftInVictims = std::max (leftInVictims, (int) namesIn (victims.dir).size() - 1);
            }
            done = true;
            swapper.join();
            EXPECT_EQ (victimReplaced, 0) << "of " << saves << " saves";
            EXPECT_EQ (leftInVictims, 0) << "temporary files in the saver's folder";
            EXPECT_LE (namesIn (theirFolder()).size(), 1u) << "no temporary file left in the other user's folder";
        }
}

// A refusal names its real cause. A folder the saver may not look into says permission is
// denied, not that it is read-only; a file whose user attributes the saver may not read says they
// could not be kept; a folder no one may write still says it is read-only. An append-only file
// says so, also in a folder with the sticky bit that the saver owns, where only a file's owner
// could be the cause. The old file is left as it was. As the superuser and as another user.
TEST_F (SavesOverAFile, NameTheRealCauseOfARefusal)
{
    if (! user.isOther)
        GTEST_SKIP() << "only the superuser makes another user's folders and append-only files";

    constexpr uid_t otherUser = 4242;
    testaudio::TempFolder elsewhere;
    std::vector<juce::File> appendOnly; // cleared after each row: no one may remove such a file

    struct Row
    {
        const char* name;
        bool asTheUser;
        std::function<juce::File (const juce::File& target)> make; // the file saved, from the writer's target
        const char* reason;
        const char* notReason;
    };
    const auto pathOf = [] (const juce::File& f) { return f.getFullPathName().toRawUTF8(); };
    const auto makeAppendOnly = [&] (const juce::File& file) {
        int flags = 0;
        const int fd = ::open (pathOf (file), O_RDONLY | O_CLOEXEC);
        const bool made = fd >= 0 && ::ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags |= FS_APPEND_FL, ::ioctl (fd, FS_IOC_SETFLAGS, &flags) == 0);
        ::close (fd);
        if (made)
            appendOnly.push_back (file);
        return made;
    };
    const Row rows[] = {
        { "through the saver's own link into another user's folder of mode 0700", true,
          [&] (const juce::File& target) {
              const auto real = elsewhere["real" + target.getFileExtension()];
              EXPECT_TRUE (makeOlder (real));
              EXPECT_EQ (::chown (pathOf (elsewhere.dir), otherUser, otherUser), 0);
              EXPECT_EQ (::chmod (pathOf (elsewhere.dir), 0700), 0);
              EXPECT_EQ (::chown (pathOf (target.getParentDirectory()), user.uid, user.gid), 0);
              EXPECT_EQ (::symlink (pathOf (real), pathOf (target)), 0);
              EXPECT_EQ (::lchown (pathOf (target), user.uid, user.gid), 0);
              return target;
          },
          "permission denied", "read-only" },
        { "over another user's file of mode 0222 whose user attribute the saver may not read, in a folder of mode 0777", true,
          [&] (const juce::File& target) {
              EXPECT_TRUE (makeOlder (target));
              EXPECT_EQ (::setxattr (pathOf (target), "user.origin", "kept", 4, 0), 0);
              EXPECT_EQ (::chown (pathOf (target), otherUser, otherUser), 0);
              EXPECT_EQ (::chmod (pathOf (target), 0222), 0);
              EXPECT_EQ (::chmod (pathOf (target.getParentDirectory()), 0777), 0);
              return target;
          },
          "attributes could not be kept", "read-only" },
        { "a new file in a folder of mode 0555", true,
          [&] (const juce::File& target) {
              EXPECT_EQ (::chmod (pathOf (target.getParentDirectory()), 0555), 0);
              return target;
          },
          "the folder is read-only", "permission denied" },
        { "the saver's own append-only file in its own folder with the sticky bit, saved by a user", true,
          [&] (const juce::File& target) {
              EXPECT_TRUE (makeOlder (target));
              EXPECT_EQ (::chown (pathOf (target), user.uid, user.gid), 0);
              EXPECT_EQ (::chown (pathOf (target.getParentDirectory()), user.uid, user.gid), 0);
              EXPECT_EQ (::chmod (pathOf (target.getParentDirectory()), 01777), 0);
              return makeAppendOnly (target) ? target : juce::File();
          },
          "append-only", "owner" },
        { "an append-only file in a folder with the sticky bit, saved by the superuser", false,
          [&] (const juce::File& target) {
              EXPECT_TRUE (makeOlder (target));
              EXPECT_EQ (::chmod (pathOf (target.getParentDirectory()), 01777), 0);
              return makeAppendOnly (target) ? target : juce::File();
          },
          "append-only", "owner" },
    };

    for (const auto& w : writers)
        for (const auto& r : rows)
        {
            SCOPED_TRACE (juce::String (w.name) + ", " + r.name);
            if (! w.namedByTheUser)
                continue;

            const auto target = w.target();
            const auto folderOfTarget = target.getParentDirectory();
            ::unlink (pathOf (target));
            const auto file = r.make (target);
            if (file == juce::File())
            {
                GTEST_LOG_ (INFO) << "no append-only files here: " << std::strerror (errno);
                continue;
            }
            const auto before = testsupport::contentsAt (file);
            const auto namesBefore = namesIn (folderOfTarget).size();

            bool saved = true;
            {
                std::optional<testsupport::ScopedFileAccessAs> as;
                if (r.asTheUser)
                    as.emplace (user);
                saved = w.save (file);
            }

            EXPECT_FALSE (saved);
            EXPECT_TRUE (said.contains (r.reason)) << said;
            EXPECT_FALSE (said.contains (r.notReason)) << said;
            EXPECT_TRUE (testsupport::contentsAt (file) == before);
            EXPECT_EQ (namesIn (folderOfTarget).size(), namesBefore) << "no temporary file left";

            for (const auto& f : appendOnly)
            {
                int flags = 0;
                const int fd = ::open (pathOf (f), O_RDONLY | O_CLOEXEC);
                if (fd >= 0 && ::ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0)
                    flags &= ~FS_APPEND_FL, (void) ::ioctl (fd, FS_IOC_SETFLAGS, &flags);
                ::close (fd);
            }
            appendOnly.clear();
            ::unlink (pathOf (target));
            ASSERT_EQ (::chmod (pathOf (elsewhere.dir), 0755), 0);
            ASSERT_EQ (::chown (pathOf (elsewhere.dir), 0, 0), 0);
            ASSERT_EQ (::chmod (pathOf (folderOfTarget), 0755), 0);
            ASSERT_EQ (::chown (pathOf (folderOfTarget), 0, 0), 0);
        }
}

// A lock of the temporary file that a signal interrupts is taken again: another save's clean-up
// landing later (before the sync) finds the temporary file held and leaves it, and both saves go
// through, the later one's bytes in the file.
TEST_F (SavesOverAFile, TakeAnInterruptedLockAgain)
{
    home.storeFolder().createDirectory();

    for (const auto& w : writers)
    {
        SCOPED_TRACE (w.name);
        const auto file = w.target();
        ASSERT_TRUE (makeOlder (file));
        const auto namesBefore = namesIn (file.getParentDirectory()).size();
        const auto between = juce::String ("another save's bytes");
        bool interrupted = false, otherSaved = false, landed = false;

        // True when `fd` is open on a temporary file of a save of `file` (one of its names).
        const auto isTemporaryOfTheFile = [&file] (int fd) {
            struct stat opened {};
            if (::fstat (fd, &opened) != 0)
                return false;
            for (const auto& name : namesIn (file.getParentDirectory()))
                if (const auto named = statOf (file.getSiblingFile (name));
                    name.startsWith ("." + file.getFileNameWithoutExtension() + "~saving-") && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
                    return true;
            return false;
        };
        const testsupport::ScopedCallHook interrupt (testsupport::Call::flock, [&] (const testsupport::CallSeen& call) {
            if (interrupted || (call.flags & LOCK_NB) != 0)
                return 0;
            interrupted = true;
            return EINTR;
        });
        const testsupport::ScopedCallHook other (testsupport::Call::fsync, [&] (const testsupport::CallSeen& call) {
            if (! landed && interrupted && isTemporaryOfTheFile (call.fd))
            {
                landed = true;
                otherSaved = qs::core::SafeFileWriter::replaceWithText (file, between);
            }
            return 0;
        });

        EXPECT_TRUE (w.save (file)) << said;
        EXPECT_TRUE (interrupted);
        EXPECT_TRUE (landed);
        EXPECT_TRUE (otherSaved);
        EXPECT_FALSE (file.loadFileAsString() == between) << "the later save wins";
        EXPECT_EQ (namesIn (file.getParentDirectory()).size(), namesBefore) << "no temporary file left";
    }
}

// Where the file's access control list or its user attributes cannot be given to the new file
// (the attribute call failing: no room, an I/O error, no support), the save is refused with its
// reason and the old file is left as it was, list, mode and bytes: without its list, the mode
// would give the owning group the list's mask (a private file with one more user became one its
// group may read and write).
TEST_F (SavesOverAFile, KeepTheAccessControlListOrAreRefused)
{
    struct Row
    {
        const char* attribute;
        int error;
        const char* reason;
    };
    const Row rows[] = {
        { "system.posix_acl_access", ENOSPC, "the disk is full" },
        { "system.posix_acl_access", EIO, "access control list could not be kept" },
        { "system.posix_acl_access", EOPNOTSUPP, "access control list could not be kept" },
        { "user.origin", EIO, "attributes could not be kept" },
    };
    // Owner read and write, the user "nobody" read and write, the group and others nothing.
    const auto list = accessControlListFor (65534, 0, 0);
    home.storeFolder().createDirectory();

    for (const auto& w : writers)
        for (const auto& r : rows)
        {
            SCOPED_TRACE (juce::String (w.name) + ", " + r.attribute + " failing with " + juce::String (std::strerror (r.error)));
            const auto file = w.target();
            ASSERT_TRUE (makeOlder (file));
            const auto path = file.getFullPathName();
            if (::setxattr (path.toRawUTF8(), "system.posix_acl_access", list.data(), list.size(), 0) != 0
                || ::setxattr (path.toRawUTF8(), "user.origin", "kept", 4, 0) != 0)
            {
                GTEST_LOG_ (INFO) << "no access control lists or user attributes here: " << std::strerror (errno);
                return;
            }
            const auto before = statOf (file);
            const auto bytesBefore = bytesOf (file);
            const auto filesBefore = namesIn (file.getParentDirectory()).size();

            bool saved = true;
            {
                const testsupport::ScopedCallHook failing (testsupport::Call::fsetxattr, [&r] (const testsupport::CallSeen& call) {
                    return std::strcmp (call.name, r.attribute) == 0 ? r.error : 0;
                });
                saved = w.save (file);
            }

            EXPECT_FALSE (saved);
            EXPECT_TRUE (said.contains (r.reason)) << said;
            EXPECT_TRUE (bytesOf (file) == bytesBefore);
            EXPECT_EQ (statOf (file).st_mode & 07777, before.st_mode & 07777);
            EXPECT_EQ (statOf (file).st_ino, before.st_ino);
            EXPECT_EQ (attributeOf (file, "system.posix_acl_access"), list);
            EXPECT_EQ (namesIn (file.getParentDirectory()).size(), filesBefore) << "no temporary file left";
        }
}

// The access control list is asked for by its name, whether the listing of the file's attributes
// names it or not: a file system may answer it by name yet leave it out of the listing (ntfs-3g
// mounted with its lists on), and a list read only from the listing was lost while the save said
// it saved. A file with no list (none by name), or on a file system without lists, saves as
// before; a list that cannot be read refuses the save with the system's words, the old file as it
// was. The user attribute is kept throughout.
TEST_F (SavesOverAFile, KeepTheAccessControlListTheListingLeavesOut)
{
    struct Row
    {
        const char* name;
        bool hasList;
        bool listed;      // the listing names the list
        int byName = 0;   // what a read of the list by its name answers instead, where it does
        bool saved = true;
        const char* reason = "";
    };
    const Row rows[] = {
        { "a list the listing leaves out", true, false },
        { "a list the listing names", true, true },
        { "no list, the listing naming none", false, true },
        { "no list, on a file system without lists", false, true, EOPNOTSUPP },
        { "a list the listing leaves out, its read an I/O error", true, false, EIO, false, "input/output error" },
    };
    constexpr const char* listName = "system.posix_acl_access";
    // Owner read and write, the user "nobody" read and write, the group and others nothing.
    const auto list = accessControlListFor (65534, 0, 0);
    home.storeFolder().createDirectory();

    for (const auto& w : writers)
        for (const auto& r : rows)
        {
            SCOPED_TRACE (juce::String (w.name) + ", " + r.name);
            const auto file = w.target();
            ASSERT_TRUE (makeOlder (file));
            const auto path = file.getFullPathName();
            if ((r.hasList && ::setxattr (path.toRawUTF8(), listName, list.data(), list.size(), 0) != 0)
                || ::setxattr (path.toRawUTF8(), "user.origin", "kept", 4, 0) != 0)
            {
                GTEST_LOG_ (INFO) << "no access control lists or user attributes here: " << std::strerror (errno);
                return;
            }
            const auto before = statOf (file);
            const auto bytesBefore = bytesOf (file);
            const auto namesBefore = namesIn (file.getParentDirectory()).size();

            bool saved = false;
            {
                const testsupport::ScopedUnlistedAttributes unlisted ([&r] (const char* name) {
                    return ! r.listed && std::strcmp (name, listName) == 0;
                });
                const testsupport::ScopedCallHook byName (testsupport::Call::xattrByName, [&r] (const testsupport::CallSeen& call) {
                    return call.name != nullptr && std::strcmp (call.name, listName) == 0 ? r.byName : 0;
                });
                saved = w.save (file);
            }

            EXPECT_EQ (saved, r.saved) << said;
            EXPECT_TRUE (said.contains (r.reason)) << said;
            EXPECT_EQ (attributeOf (file, listName), r.hasList ? std::optional<std::string> (list) : std::nullopt);
            EXPECT_EQ (attributeOf (file, "user.origin"), std::optional<std::string> ("kept"));
            EXPECT_EQ (statOf (file).st_mode & 07777, before.st_mode & 07777);
            EXPECT_EQ (bytesOf (file) == bytesBefore, ! r.saved);
            EXPECT_EQ (namesIn (file.getParentDirectory()).size(), namesBefore) << "no temporary file left";
        }
}

// After the rename the folder is synced too: a power cut soon after a save cannot bring the old
// file back.
TEST_F (SavesOverAFile, SyncTheFolderAfterTheRename)
{
    home.storeFolder().createDirectory();

    for (const auto& w : writers)
    {
        SCOPED_TRACE (w.name);
        const auto file = w.target();
        ASSERT_TRUE (makeOlder (file));
        const auto folderIno = statOf (file.getParentDirectory()).st_ino;

        std::vector<std::string> calls; // "rename", "sync folder", "sync other"
        bool saved = false;
        {
            const testsupport::ScopedCallHook renames (testsupport::Call::rename, [&] (const testsupport::CallSeen&) {
                calls.emplace_back ("rename");
                return 0;
            });
            const testsupport::ScopedCallHook syncs (testsupport::Call::fsync, [&] (const testsupport::CallSeen& call) {
                struct stat info {};
                const bool isFolder = ::fstat (call.fd, &info) == 0 && S_ISDIR (info.st_mode) && info.st_ino == folderIno;
                calls.emplace_back (isFolder ? "sync folder" : "sync other");
                return 0;
            });
            saved = w.save (file);
        }

        EXPECT_TRUE (saved) << said;
        const auto renamed = std::find (calls.rbegin(), calls.rend(), "rename");
        ASSERT_NE (renamed, calls.rend()) << "the file is renamed into place";
        EXPECT_NE (std::find (calls.rbegin(), renamed, "sync folder"), renamed) << "the folder is synced after the rename";
    }
}

// A failure the writer has no words of its own for says what the system says: an I/O error at
// the sync, a rename across file systems or onto a busy file, a call to try again. The old file
// is left as it was. A recording whose folder cannot be looked at says why, not that the folder
// does not exist.
TEST_F (SavesOverAFile, SayTheSystemsOwnWordsWhereTheWriterHasNone)
{
    struct Row
    {
        testsupport::Call call;
        int error;
        const char* words;
    };
    const Row rows[] = {
        { testsupport::Call::fsync, EIO, "input/output error" },
        { testsupport::Call::fsync, EAGAIN, "resource temporarily unavailable" },
        { testsupport::Call::rename, EXDEV, "invalid cross-device link" },
        { testsupport::Call::rename, EBUSY, "device or resource busy" },
        { testsupport::Call::rename, EMFILE, "too many open files" },
    };
    home.storeFolder().createDirectory();

    for (const auto& w : writers)
    {
        for (const auto& r : rows)
        {
            SCOPED_TRACE (juce::String (w.name) + ", " + juce::String (std::strerror (r.error)));
            const auto file = w.target();
            ASSERT_TRUE (makeOlder (file));
            const auto before = bytesOf (file);

            bool saved = true;
            {
                const testsupport::ScopedCallHook failing (r.call, [&r] (const testsupport::CallSeen&) { return r.error; });
                saved = w.save (file);
            }
            EXPECT_FALSE (saved);
            EXPECT_TRUE (said.contains (r.words)) << said;
            EXPECT_TRUE (bytesOf (file) == before);
        }
    }

    // The recording's look at its folder.
    const auto take = folder["take.wav"];
    const auto recording = std::find_if (writers.begin(), writers.end(), [] (const Writer& w) { return juce::String (w.name) == "a recording"; });
    ASSERT_NE (recording, writers.end());
    bool saved = true;
    {
        const auto folderPath = folder.dir.getFullPathName();
        const testsupport::ScopedCallHook failing (testsupport::Call::stat, [&] (const testsupport::CallSeen& call) {
            return folderPath == juce::String::fromUTF8 (call.path) ? EIO : 0;
        });
        saved = recording->save (take);
    }
    EXPECT_FALSE (saved);
    EXPECT_TRUE (said.contains ("input/output error")) << said;
    EXPECT_FALSE (said.contains ("does not exist")) << said;
}

// The owner, the group and the mode a save gives the new file are given, or the save is refused
// in the system's words (an I/O error) and the old file is left as it was: a save never silently
// leaves the file of another mode or owner. A file system without modes or owners (another
// system's), or a user who may not give a file away or whom the file system shows another user's
// file (NTFS, exFAT or FAT through FUSE, sshfs), is no refusal: the file takes what it can. So is
// the removal of an access control list the old file lacked that this user may not make, or that
// the file system does not make, where the new file has no list; where it has one (taken from
// its folder's default), that removal and any other failure of it (an I/O error) say the system's
// words, not that the file's list could not be kept. A list or a user attribute the old file had
// and the new one cannot be given still refuses the save, saying so.
TEST_F (SavesOverAFile, GiveTheModeAndOwnerOrSayTheSystemsWords)
{
    enum class Old
    {
        plain,          // no access control list, no user attribute
        withAttributes, // an access control list and a user attribute
        plainInAFolderWithADefaultList // none, in a folder whose default list a new file takes
    };
    struct Row
    {
        testsupport::Call call;
        int error;
        Old old;
        const char* words; // nullptr: saved
        const char* attribute = nullptr; // the only attribute the call fails for, where it names one
    };
    const Row rows[] = {
        { testsupport::Call::fchmod, EIO, Old::plain, "input/output error" },
        { testsupport::Call::fchown, EIO, Old::plain, "input/output error" },
        { testsupport::Call::fremovexattr, EIO, Old::plain, "input/output error" },
        { testsupport::Call::fremovexattr, ENOMEM, Old::plain, "cannot allocate memory" },
        { testsupport::Call::fchmod, EPERM, Old::plain, nullptr },
        { testsupport::Call::fchmod, EACCES, Old::plain, nullptr },
        { testsupport::Call::fchmod, EOPNOTSUPP, Old::plain, nullptr },
        { testsupport::Call::fchmod, EPERM, Old::withAttributes, nullptr },
        { testsupport::Call::fchmod, EACCES, Old::withAttributes, nullptr },
        { testsupport::Call::fchown, EPERM, Old::plain, nullptr },
        { testsupport::Call::fchown, EACCES, Old::plain, nullptr },
        { testsupport::Call::fchown, EINVAL, Old::plain, nullptr },
        { testsupport::Call::fchown, EOPNOTSUPP, Old::plain, nullptr },
        { testsupport::Call::fchown, ENOSYS, Old::plain, nullptr },
        { testsupport::Call::fchown, EPERM, Old::withAttributes, nullptr },
        { testsupport::Call::fchown, EACCES, Old::withAttributes, nullptr },
        { testsupport::Call::fremovexattr, EPERM, Old::plain, nullptr },
        { testsupport::Call::fremovexattr, EACCES, Old::plain, nullptr },
        { testsupport::Call::fremovexattr, EOPNOTSUPP, Old::plain, nullptr },
        { testsupport::Call::fremovexattr, ENOSYS, Old::plain, nullptr },
        { testsupport::Call::fremovexattr, ENODATA, Old::plain, nullptr },
        { testsupport::Call::fremovexattr, EPERM, Old::plainInAFolderWithADefaultList, "operation not permitted" },
        { testsupport::Call::fremovexattr, EACCES, Old::plainInAFolderWithADefaultList, "permission denied" },
        { testsupport::Call::fsetxattr, EPERM, Old::withAttributes, "access control list could not be kept", "system.posix_acl_access" },
        { testsupport::Call::fsetxattr, EACCES, Old::withAttributes, "access control list could not be kept", "system.posix_acl_access" },
        { testsupport::Call::fsetxattr, EPERM, Old::withAttributes, "attributes could not be kept", "user.origin" },
        { testsupport::Call::fsetxattr, EACCES, Old::withAttributes, "attributes could not be kept", "user.origin" },
        { testsupport::Call::fsetxattr, EOPNOTSUPP, Old::withAttributes, "attributes could not be kept", "user.origin" },
    };
    const auto list = accessControlListFor (65534, 0, 0);
    home.storeFolder().createDirectory();

    for (const auto& w : writers)
        for (const auto& r : rows)
        {
            SCOPED_TRACE (juce::String (w.name) + ", call " + juce::String ((int) r.call) + (r.attribute != nullptr ? juce::String (" of ") + r.attribute : juce::String())
                          + " failing with " + juce::String (std::strerror (r.error)) + ", old file " + juce::String ((int) r.old));
            const auto file = w.target();
            const auto parent = file.getParentDirectory().getFullPathName();
            ASSERT_TRUE (makeOlder (file));
            const auto path = file.getFullPathName();
            ASSERT_EQ (::chmod (path.toRawUTF8(), 0640), 0);
            if ((r.old == Old::withAttributes
                 && (::setxattr (path.toRawUTF8(), "system.posix_acl_access", list.data(), list.size(), 0) != 0
                     || ::setxattr (path.toRawUTF8(), "user.origin", "kept", 4, 0) != 0))
                || (r.old == Old::plainInAFolderWithADefaultList
                    && ::setxattr (parent.toRawUTF8(), "system.posix_acl_default", list.data(), list.size(), 0) != 0))
            {
                GTEST_LOG_ (INFO) << "no access control lists or user attributes here: " << std::strerror (errno);
                continue;
            }
            const auto before = bytesOf (file);
            const auto modeBefore = statOf (file).st_mode & 07777;
            const auto namesBefore = namesIn (file.getParentDirectory()).size();

            bool saved = false;
            {
                const testsupport::ScopedCallHook failing (r.call, [&r] (const testsupport::CallSeen& call) {
                    return r.attribute == nullptr || std::strcmp (call.name, r.attribute) == 0 ? r.error : 0;
                });
                saved = w.save (file);
            }
            if (r.old == Old::plainInAFolderWithADefaultList)
                ::removexattr (parent.toRawUTF8(), "system.posix_acl_default");

            EXPECT_EQ (saved, r.words == nullptr) << said;
            if (r.words != nullptr)
            {
                EXPECT_TRUE (said.contains (r.words)) << said;
                if (r.call != testsupport::Call::fsetxattr)
                {
                    EXPECT_FALSE (said.contains ("access control list")) << said;
                }
                EXPECT_TRUE (bytesOf (file) == before);
                EXPECT_EQ (statOf (file).st_mode & 07777, modeBefore);
            }
            EXPECT_EQ (attributeOf (file, "system.posix_acl_access"),
                       r.old == Old::withAttributes ? std::optional<std::string> (list) : std::nullopt) << "the list the old file had, and no other";
            EXPECT_EQ (namesIn (file.getParentDirectory()).size(), namesBefore) << "no temporary file left";
        }
}

// Where the folder holding another user's link cannot be looked at (an I/O error, no memory), a
// save through the link says so in the system's words, not that the link is one another user
// planted; a folder of the path alike.
TEST_F (SavesOverAFile, SayTheSystemsWordsWhereTheFolderOfALinkCannotBeLookedAt)
{
    if (! user.isOther)
        GTEST_SKIP() << "only the superuser makes another user's links";

    testaudio::TempFolder elsewhere;
    const std::pair<int, const char*> rows[] = { { EIO, "input/output error" }, { ENOMEM, "cannot allocate memory" } };
    for (const bool atAFolder : { false, true })
        for (const auto& [error, words] : rows)
        {
            SCOPED_TRACE (juce::String (atAFolder ? "a folder of the path" : "the file's name") + ", " + juce::String (std::strerror (error)));
            const auto real = elsewhere["real.bin"];
            ASSERT_TRUE (makeOlder (real));
            const auto link = folder[atAFolder ? "d" : "kept.bin"];
            ::unlink (link.getFullPathName().toRawUTF8());
            ASSERT_EQ (::symlink ((atAFolder ? elsewhere.dir : real).getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
            ASSERT_EQ (::lchown (link.getFullPathName().toRawUTF8(), 4242, 4242), 0);
            const auto folderIno = statOf (folder.dir).st_ino;

            bool sawLink = false;
            auto why = qs::core::SafeFileWriter::Failure::none;
            bool saved = true;
            {
                // The look at the folder that comes after the look at the link.
                const testsupport::ScopedCallHook failing (testsupport::Call::fstat, [&] (const testsupport::CallSeen& call) {
                    struct stat info {};
                    if (::fstat (call.fd, &info) != 0)
                        return 0;
                    sawLink = sawLink || S_ISLNK (info.st_mode);
                    return sawLink && S_ISDIR (info.st_mode) && info.st_ino == folderIno ? error : 0;
                });
                const auto bytes = juce::String ("new bytes");
                saved = qs::core::SafeFileWriter::replaceWithText (atAFolder ? link.getChildFile ("real.bin") : link, bytes, &why);
            }
            const auto reason = qs::core::SafeFileWriter::describe (why);
            EXPECT_TRUE (sawLink);
            EXPECT_FALSE (saved);
            EXPECT_TRUE (reason.contains (words)) << reason;
            EXPECT_FALSE (reason.contains ("another user")) << reason;
            EXPECT_EQ (real.loadFileAsString(), olderText);
            ::unlink (link.getFullPathName().toRawUTF8());
        }
}

// The walk opens each part of the path with open_tree, which mounts a folder behind an automount
// first (a network share mounted on first use) as a walk by name does, and opens the rest as
// openat with O_PATH | O_NOFOLLOW would: a link is looked at, not followed. Where open_tree is
// refused (an old kernel, a sandbox's filter), each part is opened with openat: every save goes
// through either way, at its own name and through a relative link and "..".
TEST_F (SavesOverAFile, OpenEachPartOfThePathSoThatAnAutomountIsMounted)
{
    const std::pair<const char*, int> rows[] = { { "open_tree", 0 }, { "open_tree refused, as an old kernel", ENOSYS }, { "open_tree refused, as a sandbox", EPERM } };
    home.storeFolder().createDirectory();
    const auto sub = folder["sub"];
    ASSERT_TRUE (sub.createDirectory());
    ASSERT_EQ (::symlink ("sub", folder["via"].getFullPathName().toRawUTF8()), 0);

    for (const auto& w : writers)
        for (const auto& [how, error] : rows)
            for (const bool throughALink : { false, true })
            {
                SCOPED_TRACE (juce::String (w.name) + ", " + how + (throughALink ? ", through a link and .." : ""));
                if (throughALink && ! w.namedByTheUser)
                    continue;
                const auto name = w.target().getFileName();
                const auto saved = throughALink ? sub.getChildFile (name) : w.target();
                const auto requested = throughALink ? juce::File (folder.dir.getFullPathName() + "/via/../via/" + name) : w.target();
                ASSERT_TRUE (makeOlder (saved));

                std::vector<std::string> opened; // the parts open_tree was asked for
                bool ok = false;
                {
                    const testsupport::ScopedCallHook trees (testsupport::Call::openTree, [&, error = error] (const testsupport::CallSeen& call) {
                        EXPECT_EQ (call.flags, AT_SYMLINK_NOFOLLOW | OPEN_TREE_CLOEXEC) << "no clone, no AT_NO_AUTOMOUNT";
                        opened.emplace_back (call.path);
                        return error;
                    });
                    ok = w.save (requested);
                }

                EXPECT_TRUE (ok) << said;
                EXPECT_FALSE (saved.loadFileAsString() == olderText);
                for (const auto& part : juce::StringArray::fromTokens (saved.getFullPathName(), "/", ""))
                {
                    if (part.isNotEmpty())
                    {
                        EXPECT_NE (std::find (opened.begin(), opened.end(), part.toStdString()), opened.end()) << part << " opened with open_tree";
                    }
                }
            }
}

// A path deeper than the descriptors a process may hold (1,100 folders; 1,024 descriptors at
// most, as `ulimit -n 1024` sets) saves, as the kernel opens it: the walk holds the folder it
// reached, not one descriptor per folder of the path. Then the same path with ".." in it.
TEST_F (SavesOverAFile, SaveOnAPathDeeperThanTheDescriptorsAProcessMayHold)
{
    constexpr int depth = 1100;
    constexpr rlim_t mostDescriptors = 1024;
    juce::String deep = folder.dir.getFullPathName();
    for (int i = 0; i < depth; ++i)
        deep += "/d";
    ASSERT_TRUE (juce::File (deep).createDirectory());

    for (const bool throughParents : { false, true })
        for (const auto& w : writers)
        {
            SCOPED_TRACE (juce::String (w.name) + (throughParents ? ", through .." : ""));
            if (! w.namedByTheUser)
                continue;
            const auto name = w.target().getFileName();
            const auto saved = juce::File (deep).getChildFile (name);
            const auto requested = throughParents ? juce::File (deep + "/../d/" + name) : saved;
            saved.deleteFile();

            const auto child = saveInAChild ([] {
                const rlimit limit { mostDescriptors, mostDescriptors };
                // Room for the save's own descriptors (a writer may open a few files beside it).
                return ::setrlimit (RLIMIT_NOFILE, &limit) == 0 && namesIn (juce::File ("/proc/self/fd")).size() < mostDescriptors - 200;
            }, [&] { return w.save (requested); }, [&] { return said; });
            ASSERT_TRUE (child.finished) << "too many descriptors open to try";
            EXPECT_TRUE (child.saved) << child.said;
            EXPECT_TRUE (saved.existsAsFile());
        }
}

// The reason a save gives is the one the failing call gave, in the words "Save Failed" uses.
TEST (SaveFailureReasons, NameWhatTheFailingCallSaid)
{
    using Failure = qs::core::SafeFileWriter::Failure;
    const std::pair<int, const char*> rows[] = {
        { ENOSPC, "the disk is full" },           { EDQUOT, "the disk is full" },
        { EFBIG, "the disk is full" },            { ENAMETOOLONG, "the name is too long" },
        { EISDIR, "a folder has that name" },     { EROFS, "the file system is read-only" },
        { EACCES, "permission denied" },             { ELOOP, "the link loops" },
        { EIO, "input/output error" },            { EAGAIN, "resource temporarily unavailable" },
        { EXDEV, "invalid cross-device link" },   { EBUSY, "device or resource busy" },
        { EMFILE, "too many open files" },        { 0, "" },
    };

    for (const auto& [error, reason] : rows)
    {
        SCOPED_TRACE (std::strerror (error));
        const auto failure = qs::core::SafeFileWriter::failureOf (error);
        EXPECT_EQ (qs::core::SafeFileWriter::describe (failure), reason);
        EXPECT_EQ (failure == Failure::unknown, juce::String (reason).isEmpty());
    }
}
