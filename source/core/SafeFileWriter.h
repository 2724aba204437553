#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace qs::core
{

/** Replaces a file's content so that a failed write never harms the file that was there: the
    bytes go to a hidden temporary file beside the target, every write is checked to its last
    byte and the file is synced, and only then is the temporary file moved over the target. Any
    failure (no folder, a full or read-only disk) leaves the old file byte for byte and returns
    false, with the reason the failing call gave. So does a target the user may not write
    (`isReadOnly`), though a rename over it would succeed. A link stays a link: the file it leads
    to takes the bytes (`destinationOf`). Only a regular file is replaced: a folder, a device, a
    pipe or a socket (or a link to one) is refused and never opened. The file written over keeps
    its mode, its owner and group where this process may set them, its access control list and
    its user attributes (`moveOver`); a file of more than one name (hard links) is not written
    (`hasOtherNames`). A mode, an owner or a group that could be set but fails (an I/O error)
    refuses the save rather than leave the file silently another mode or owner; so does an access
    control list or a user attribute the old file had that the new one cannot be given. A step
    that only matches what the old file lacked (the removal of a list the new file took from its
    folder's default) and that this user may not take, or the file system does not make, refuses
    nothing where the new file has no list either: a file system may show every file as another
    user's (NTFS, exFAT or FAT through FUSE, sshfs), and only a file's owner changes its list.

    The temporary file has the mode it will keep (0600 until then) before its first byte is
    written, and its name stays within the file system's limit whenever the target's does. It is
    made without a name and locked before it gets one, so another save of the same file never
    takes it for a leftover: any number of saves of one file may run at once, the last to finish
    winning; where another save replaced the old file before its attributes were read (on FUSE a
    descriptor that only looks no longer reads it), they are taken from the file that replaced it.
    Temporary files that a save interrupted by a crash left for the same target are removed by a
    later save of it by the same user, before its first byte, once they have gone unwritten for an
    hour by the file system's clock (a live save's was written moments ago, and through another
    mount of the folder, a FUSE view of it or a second sshfs mount, its lock is not seen),
    whichever owner they had: the saver, the old file's owner the superuser gave them, or the one
    a file system shows every file as; a file a person could have named, or one of anyone else's,
    is never touched. The access control list is asked for by its name, whether the file system
    lists it or not (ntfs-3g leaves it out). After the rename the folder is synced too, so that a
    power cut soon after cannot bring the old file back.

    In a folder everyone may write that has the sticky bit (/tmp), a link is followed only where
    the kernel's rule for such folders would follow it, whatever the system's own setting: when
    it is the saver's own or the folder owner's. A link another user made there is refused, at
    the file's name (`Failure::plantedLink`) or as a folder of its path
    (`Failure::plantedFolderLink`). The path is walked part by part from the root, each folder
    held open as it is reached (a folder behind an automount mounted first, as a walk by name
    mounts it), and every later step of the save (the temporary file, its name, the rename, the
    clean-up, the old file's attributes) is made in the folder the walk reached, held open: a
    folder swapped for a link after the walk changes nothing the save touches.

    Any thread; the stream opener below is shared by the whole process. */
class SafeFileWriter
{
public:
    /** Opens the stream the bytes are written to (the temporary file's, unless a test swaps it). */
    using StreamOpener = std::function<std::unique_ptr<juce::FileOutputStream> (const juce::File& temporary)>;

    /** Why a write failed, where that is known. */
    enum class Failure
    {
        none,
        unknown,           // no reason known (a folder that cannot be made, an I/O error)
        readOnlyFile,      // isReadOnly
        readOnlyFolder,    // this user may not make a file in the folder
        readOnlyFileSystem,
        linkToNothing,
        linkLoops,
        otherNames,        // hasOtherNames
        diskFull,          // no room, the user's quota or the largest file this process may write
        nameTooLong,       // the name (or the whole path) is longer than the file system takes
        isFolder,          // a folder has the target's name
        notRegularFile,    // a device, a pipe or a socket has the target's name
        appendOnlyFile,    // the file may only be added to (chattr +a), never replaced
        ownerOnlyFolder,   // a folder (such as /tmp) where only a file's owner may replace it
        plantedLink,       // a link another user made in a folder everyone may write (see above)
        plantedFolderLink, // such a link as a folder of the path
        accessListNotKept, // the file's access control list could not be given to the new file
        attributesNotKept, // nor its user attributes
        answersGone,       // every read of the old file's attributes answered that it is gone, its name still there

        /** The failing call's errno added to this: a reason only the system's own words give
            (EIO: "input/output error"). See failureOf. */
        systemError = 0x10000
    };

    /** Writes the content into `stream`, the temporary file's; false when it fails. The stream
        is the callee's to keep until it returns (an audio writer may own and delete it), never
        after. Every write to it is checked, whether the callee checks or not. */
    using Content = std::function<bool (std::unique_ptr<juce::OutputStream> stream)>;

    /** replaceWithData for content written in pieces: what `content` writes into the temporary
        file replaces the target, under the same rules. */
    static bool replaceWith (const juce::File& target, const Content& content, Failure* why = nullptr);

    /** `why`, when given, says why a write that fails did (Failure::none after one that worked). */
    static bool replaceWithData (const juce::File& target, const void* data, size_t numBytes, Failure* why = nullptr);

    /** The text as UTF-8 without a byte-order mark, line ends changed to CR LF. */
    static bool replaceWithText (const juce::File& target, const juce::String& text, Failure* why = nullptr);

    /** The reason for the user, as in "Could not save preset: <reason>." ("the folder is
        read-only"; the system's own words for a systemError, "input/output error"); empty for
        Failure::none and Failure::unknown. */
    static juce::String describe (Failure failure);

    /** The reason for a failed call's `errno` (ENOSPC: diskFull); one this writer has no words
        of its own for is systemError + errno (EACCES: "permission denied"); Failure::unknown
        for 0. */
    static Failure failureOf (int errorNumber);

    /** What "Save Failed" tells the user of a `what` ("preset", "theme") not saved: "Could not
        save <what>: <reason>." where the reason is known, "Could not save <what> to file." where
        it is not. */
    static juce::String saveFailureMessage (const juce::String& what, Failure failure);

    /** True when `target` is there and may not be written: it has no write permission for
        anyone (mode 444 is read-only for the superuser too), this user may not write it (another
        user's file, judged as the file system judges this thread's accesses), or it lies on a
        read-only file system. A link is judged by the file it leads to. */
    static bool isReadOnly (const juce::File& target);

    /** The file a write of `target` replaces: the one a link leads to (through every link), so
        the link itself stays; `target` itself when it is no link. No file for a link that leads
        nowhere or loops, nor where the save would be refused a link on the path (see above). */
    static juce::File destinationOf (const juce::File& target);

    /** True when `target` is a regular file of more than one name (hard links), reached through
        links. A rename over one name would leave the others with the old bytes, so such a file is
        not written. */
    static bool hasOtherNames (const juce::File& target);

    /** Moves a complete `temporary` file over `target` (a destinationOf, in the same folder),
        giving it first the mode of the file that is there, its access control list and user
        attributes as far as the file system takes them, and its owner and group where this
        process may set them (the superuser always; another user the group when it is one of
        theirs); an owner that cannot be set is no failure, but then the set-user-ID and
        set-group-ID bits are dropped, as a write in place by that user would have had them
        dropped. A new file keeps the mode it was made with. False, nothing moved, when the access
        control list or the user attributes cannot be given; false when the rename fails (the
        temporary file stays for its owner to delete). */
    static bool moveOver (const juce::File& temporary, const juce::File& target);

    /** Deletes the file named `target` (a link itself, never the file it leads to): true once
        nothing of that name is there (nothing was there either). False, the file left as it is,
        where the system refuses, `why` then saying why as a refused save would: a folder this user
        may not write ("the folder is read-only"), a read-only file system, an immutable or
        append-only file, a folder where only the file's owner may delete it, a folder of that
        name; the system's own words for anything else. */
    static bool deleteFile (const juce::File& target, Failure* why = nullptr);

    /** Removes the temporary files that a save of `target` (a destinationOf) left behind when it
        was interrupted: regular files in its folder named exactly as this writer names them
        (".<name>~saving-<16 hex digits><extension>", the name shortened where it must be), owned
        by the user saving (the file-system user of this thread), held by no save in progress and
        unwritten for an hour (by this machine's clock).
        Nothing else is touched: not a name of another form, however close, nor another user's. (A
        save also clears those of the owners its own temporary file has had: see above.) */
    static void removeLeftoverTemporaries (const juce::File& target);

    /** For tests: while one lives, every write goes through `opener` (a stream on a full device,
        say). Not for use while other threads write files. */
    class ScopedStreamOpener
    {
    public:
        explicit ScopedStreamOpener (StreamOpener opener);
        ~ScopedStreamOpener();

    private:
        StreamOpener previous;
        JUCE_DECLARE_NON_COPYABLE (ScopedStreamOpener)
    };

private:
    static StreamOpener& opener();
};

} // namespace qs::core
