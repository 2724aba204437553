#pragma once

// The temporary file of a save (SafeFileWriter): made in the folder the save's walk checked (held
// open), locked before it has a name and while it lives, written whole, renamed over the target
// in the same folder or removed; and the clearing of those a crash left.

#include "core/SaveSupport.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>
#include <time.h>

namespace qs::core::saving
{

/** How long a temporary file must have gone unwritten before a save takes it for a leftover. A
    save holds its own locked, but a lock is not seen through every mount of a folder (a FUSE view
    of it and the folder itself, two sshfs mounts of one folder): there only its age tells another
    save's live temporary file (written moments ago; its longest pause a sync of a large file to a
    slow disk) from one a killed save left. */
constexpr int leftoverAgeSeconds = 60 * 60;

/** Removes the temporary files that a save of `targetName` in the folder open as `folder` left
    when it was interrupted: regular files named exactly as a save names them, owned by one of
    `owners` (the owners a temporary file of this save has had), held by no save in progress and
    last written at least leftoverAgeSeconds before `now` (the file system's time: that of a file
    this save made a moment ago, so that a server's clock set apart from this machine's changes
    nothing). Nothing else is touched. */
void removeLeftoverTemporaries (int folder, const std::string& targetName, const std::vector<uid_t>& owners, const struct timespec& now);

/** The temporary file of one save: made beside the target, locked before any other save can
    see it and while it lives, removed unless it was renamed. The folder it is made in must
    outlive it. */
class Temporary
{
public:
    Temporary() = default;
    ~Temporary();

    /** Makes a new file of `mode` (what the process's mask leaves of it) for `targetName` in the
        folder open as `folder` (found at `folderPath`), its name within `nameLimit` bytes; 0 or
        the errno. The file is made without a name, locked, and only then linked under its name,
        so that no other save's clean-up ever finds it unlocked; where the file system makes no
        file without a name, it is made under its name, locked, and made anew should another
        save have taken it between the two. */
    int make (int folder, const std::string& folderPath, const std::string& targetName, size_t nameLimit, mode_t mode);

    int descriptor() const { return fd.get(); }

    /** The owner the file system shows it as having now; -1 where it cannot be looked at. */
    uid_t owner() const;

    /** When the file system shows it last written (made, before its first byte); nothing where
        it cannot be looked at. */
    std::optional<struct timespec> lastWritten() const;

    /** Where it was made, for a stream a test puts in place of the descriptor's. */
    juce::File file() const;

    /** Renames the file over `targetName` in its folder (still open and locked, so that no other
        save takes it for a leftover); 0 or the errno. */
    int renameTo (const std::string& targetName);

    Temporary (const Temporary&) = delete;
    Temporary& operator= (const Temporary&) = delete;

private:
    int folder = -1;
    std::string folderPath, name;
    Descriptor fd;
    bool renamed = false;

    /** True when `candidate` in the folder still names the file open as `fd`. */
    bool stillNamed (const std::string& candidate) const;
};

/** What the writes into the temporary file came to: the errno of the first that failed. */
struct WriteOutcome
{
    bool failed = false;
    int error = 0; // 0 when no errno is known
};

/** The stream the content goes to: the temporary file's descriptor, each write made whole (a
    write that takes part of its bytes is continued until all are written or it fails), or the
    stream a test put in its place. Unbuffered: nothing waits for a flush. */
class TemporaryStream final : public juce::OutputStream
{
public:
    TemporaryStream (int descriptor, juce::OutputStream* replacement, WriteOutcome& result);

    void flush() override;
    bool setPosition (juce::int64 newPosition) override;
    juce::int64 getPosition() override;
    bool write (const void* data, size_t numBytes) override;

private:
    int fd;
    juce::OutputStream* sink;
    WriteOutcome& outcome;
    juce::int64 position = 0;

    bool fail (int error);
};

} // namespace qs::core::saving
