#pragma once

// The walk of a save's path (SafeFileWriter): part by part from the root, each folder opened as
// it is reached (an automount mounted first) and held while the next is opened from it, each
// link checked before it is followed, to the folder the file is in, held open. Every later step of the save is made relative to that folder, so that a folder
// swapped for something else after the walk changes nothing the save touches.

#include "core/SafeFileWriter.h"
#include "core/SaveSupport.h"

#include <string>

#include <sys/stat.h>

namespace qs::core::saving
{

/** Where a walk ended: the folder the file is in (held open, O_PATH) and the file's name in it,
    with what had that name when it was walked (held open, O_PATH, never a link), if anything. */
struct Place
{
    Descriptor folder;
    std::string folderPath; // where the walk found the folder: for the words of a reason, never opened again
    std::string name;
    Descriptor file;        // none: nothing has the name
    struct stat old {};     // the file's, where there is one
    bool throughALinkAtTheName = false; // the requested name was a link (followed)

    bool exists() const { return (bool) file; }
    juce::File path() const { return fileAt ((folderPath == "/" ? "" : folderPath) + "/" + name); }
};

/** What a walk does with a folder of the requested path (not one a link named) that is missing. */
enum class MissingFolders
{
    refuse, // Failure::systemError + ENOENT, `missingFolder` true
    make    // made, as File::createDirectory makes them
};

/** Walks `path` (absolute) to the place a save of it writes, following every link on it where
    the kernel's rule for links in folders everyone may write would (`mayFollow`), whatever the
    system's own setting: a link another user made in such a folder is refused, as the file's
    name (Failure::plantedLink) or as a folder of the path (Failure::plantedFolderLink). A link
    that leads nowhere or through a file is Failure::linkToNothing; more than 40 links are
    Failure::linkLoops. Failure::none and `place`, or why there is none; `missingFolder` tells a
    missing folder of the requested path (MissingFolders::refuse) from other failures. */
SafeFileWriter::Failure walkTo (const std::string& path, MissingFolders missing, Place& place, bool* missingFolder = nullptr);

/** Opens `name` in the folder open as `folder` as O_PATH | O_NOFOLLOW would (a link is opened
    itself, not followed; the descriptor only looks), yet a folder behind an automount is mounted
    first, as a walk by name would mount it. None, errno set, where it cannot be opened. */
Descriptor openPart (int folder, const char* name);

/** Syncs the folder open as `folder`, so that a rename in it outlives a power cut. A folder this
    user may not read cannot be opened to sync; the rename then stands as the file system keeps
    it. */
void syncFolder (int folder);

} // namespace qs::core::saving
