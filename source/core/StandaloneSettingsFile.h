#pragma once

#include <juce_core/juce_core.h>

namespace qs::core
{

/** The standalone program's own settings file: the framework's properties file
    ("tolvesca2.settings" in "~/.config"), where its window keeps the audio device setup and the
    processor state. The framework reads it as the program starts, before any code of ours runs,
    and writes it again when the program ends, so the program's entry point looks at it first:
    a file the framework must not read (it would wait for a writer for ever, overflow its stack
    on deep XML, or unpack without bound) is moved aside, never opened, and the program starts on
    the framework's defaults while the user keeps the file. So is one it cannot read (another
    user's, a link to nothing, a link that loops, one whose look, open or read fails with an I/O
    error): the framework takes it for no file at all, or for one that holds nothing, and, as the
    program ends, would put its own in its place; the place is left empty instead, and the next
    start that finds it empty takes the file back if it reads then, unless a session has saved
    its own settings in its place since (the user deleting that file to start afresh): each save
    retires the copies set aside before it.

    The program's settings file is also written through the program's safe writer
    (`routeFrameworkWrites`), never by the framework's own temporary file and rename.

    Main thread, before the framework starts (the writes: the thread that saves the framework's
    properties file, the message thread); no state but the framework's writer and the file kept
    unread (setAsideIfRefused), each set before the framework starts. */
namespace StandaloneSettingsFile
{
    /** Where the framework's standalone holder reads and writes the file (follows HOME). */
    juce::File location();

    /** Why the framework must not read `file`, or would replace it unread; empty when it may
        read it, or when nothing is there. Refused: a file that cannot be read (it does not open,
        e.g. one of another user, or its look or read fails: an I/O error, in the system's words
        "cannot be read (Input/output error)") and a link that cannot be followed (to nothing, or looping),
        which the framework would take for no file and write over as the program ends;
        anything that is no regular file, itself or through a link (never opened); a file
        larger than `DocumentLimits::maxStandaloneSettingsBytes`; the framework's binary forms,
        which this program never writes (the packed one unpacks without bound); bytes that are
        not strict UTF-8 text, which the framework's parser decodes otherwise than a check reads
        them; UTF-16 behind its byte-order mark larger than the 8 KB the framework parses of it
        (it reads that much for the root's name and parses those alone), or holding surrogates
        (which it decodes one half at a time); XML the document limits refuse
        (`DocumentLimits::xmlRefusal`, handed the very text the parser reads: nested deeper or
        holding more elements, attributes or names than they allow, a document type with
        declarations of its own, cut off, an instruction inside the root, an attribute given
        twice, or read otherwise by the parser; white space, comments, instructions and a bare
        document type before the root are read as the parser reads them); text the framework's
        parser takes for no PROPERTIES document (cut off, or UTF-32, which it decodes as UTF-16 to
        no text), unless the file is empty; more than
        `DocumentLimits::maxStandaloneSettingsValues` values; and values the framework's save
        (which parses every value as XML again, and writes one that parses as an element of XML
        names as that element, any other as its text) could cost more to parse than the document
        limits allow (markup the check cannot read as the parser does, of more brackets than they
        allow), or would write back as a file the next start refuses. The log line says which was found. */
    juce::String whyRefused (const juce::File& file);

    /** Moves a refused file aside, renamed beside itself to the first free name of
        "<name>.refused", "<name>.refused-2", …, past the thousandth a name of its own
        (`DocumentLimits::setAside`: a link is renamed itself, never what it points to, a link to
        nothing or a looping one included; nothing is replaced). Returns the line for
        the log (why it was refused and where it is kept, or why it could not be moved), or an
        empty string when the file may be read. A file the framework cannot read that cannot be
        moved aside either is left as it is: no `write` of this session writes it (until the next
        call of this). One it cannot read that is moved aside (an I/O error, which may pass) leaves
        its place empty for the session too: no `write` puts the defaults there. When nothing is
        there at all, the newest copy set aside that is no longer refused (and holds something) is
        moved back into place (`DocumentLimits::takeBackSetAside`, never over anything), and the
        line for the log says so; the copies that are still refused stay aside. Where the newest
        copy not refused for what it holds cannot be read now (it could not be read as it was set
        aside, and still cannot), or reads but cannot be moved back, the place is left empty for
        the session as at the start that set it aside: no `write` puts the defaults there (which
        would retire the copy), the line for the log says so, and a later start takes it back once
        it can. A copy set aside before a save of `write` is never taken back (see there). */
    juce::String setAsideIfRefused (const juce::File& file);

    /** Writes the settings file's `numBytes`, the very text the framework saves (handed over by
        the patched framework as it saves a properties file), through `SafeFileWriter`: through a
        link the file it names takes the bytes and the link stays, and the file keeps its mode,
        owner and group; one the writer refuses (read-only, of two names, …), and one left unread
        at the start or the place of one kept aside unread (setAsideIfRefused), is left as it was,
        and the log says why. True when written; every copy set aside beside the file before then
        is renamed to "<name>.retired…" (`DocumentLimits::retireSetAside`), which no later start
        takes back over what this saved (nor over the user's deleting it), and the log says so. */
    bool write (const juce::File& file, const void* data, std::size_t numBytes);

    /** Routes every properties file the framework saves as XML in this process through `write`
        (true), or back to the framework's own writing (false). The program routes them before the
        framework starts. Not while a properties file is being saved. */
    void routeFrameworkWrites (bool throughWrite);
} // namespace StandaloneSettingsFile

} // namespace qs::core
