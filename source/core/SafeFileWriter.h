#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace qs::core
{

/** Replaces a file's content so that a failed write never harms the file that was there: the
    bytes go to a hidden temporary file beside the target, every write and the final flush are
    checked, and only then is the temporary file moved over the target. Any failure (no folder,
    a full or read-only disk) leaves the old file byte for byte and returns false. So does a
    target the user may not write (`isReadOnly`), though a rename over it would succeed. A link
    stays a link: the file it leads to takes the bytes (`destinationOf`). The file written over
    keeps its mode, and its owner and group where this process may set them (`moveOver`); a
    file of more than one name (hard links) is not written (`hasOtherNames`).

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
        unknown,           // no reason known (a full disk, a folder that cannot be made)
        readOnlyFile,      // isReadOnly
        readOnlyFolder,    // no file may be made in the folder
        readOnlyFileSystem,
        linkToNothing,
        linkLoops,
        otherNames         // hasOtherNames
    };

    /** `why`, when given, says why a write that fails did (Failure::none after one that worked). */
    static bool replaceWithData (const juce::File& target, const void* data, size_t numBytes, Failure* why = nullptr);

    /** The text as UTF-8 without a byte-order mark, line ends changed to CR LF. */
    static bool replaceWithText (const juce::File& target, const juce::String& text, Failure* why = nullptr);

    /** The reason for the user, as in "Could not save preset: <reason>." ("the folder is
        read-only"); empty for Failure::none and Failure::unknown. */
    static juce::String describe (Failure failure);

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
        nowhere or loops. */
    static juce::File destinationOf (const juce::File& target);

    /** True when `target` is a regular file of more than one name (hard links), reached through
        links. A rename over one name would leave the others with the old bytes, so such a file is
        not written. */
    static bool hasOtherNames (const juce::File& target);

    /** Moves a complete `temporary` file over `target` (a destinationOf, in the same folder),
        giving it first the mode of the file that is there, and its owner and group where this
        process may set them (the superuser always; another user the group when it is one of
        theirs); one that cannot be set is no failure. A new file keeps the mode it was made
        with. False when the rename fails (the temporary file stays for its owner to delete). */
    static bool moveOver (const juce::File& temporary, const juce::File& target);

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
