#include "SettingsManager.h"

#include "DocumentLimits.h"
#include "SafeFileWriter.h"
#include "dsp/shared/RegularFile.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>

namespace qs
{

namespace
{
constexpr const char* presetKey = "lastPresetDirectory";
constexpr const char* themeKey = "lastThemeDirectory";
constexpr const char* audioKey = "lastAudioDirectory";
constexpr const char* const folderKeys[] = { presetKey, themeKey, audioKey };

/** The settings file's text for the three folders (preset, theme, audio), as it is written. */
juce::String fileTextFor (const juce::String (&folders)[3])
{
    auto object = std::make_unique<juce::DynamicObject>();
    for (int i = 0; i < 3; ++i)
        object->setProperty (folderKeys[i], folders[i]);

    return juce::JSON::toString (juce::var (object.release()), false, 15);
}

/** True when `text`, read as the settings file is read (the check, then the parser), gives back
    these very folders, byte for byte. Text that is not UTF-8 (a folder whose name on disk is
    Latin-1, or holds the bytes of a surrogate half) is written as other characters, or as
    escapes the reader refuses. */
bool readsBackExactly (const juce::String& text, const juce::String (&folders)[3])
{
    if (! core::DocumentLimits::jsonNestingWithin (text.toRawUTF8(), text.getNumBytesAsUTF8()))
        return false;

    juce::var parsed;
    if (juce::JSON::parse (text, parsed).failed() || parsed.getDynamicObject() == nullptr)
        return false;

    for (int i = 0; i < 3; ++i)
    {
        const auto read = parsed.getDynamicObject()->getProperty (folderKeys[i]).toString();
        if (! core::DocumentLimits::isFolderText (read) || std::strcmp (read.toRawUTF8(), folders[i].toRawUTF8()) != 0)
            return false;
    }

    return true;
}

/** True when `folder` (absolute, as the framework writes paths) names nothing and is the
    framework's reading of a folder whose name is not UTF-8 text: the nearest folder of its path
    that is there holds such a name, which the framework reads (taking its overlong forms for the
    characters they stand for: "\xc0\xaf" for '/') as `folder` or as a folder of its path. A
    file browser lists that folder by its bytes, but the file chosen in it is the one the
    framework makes of the folder's path and the name chosen, so its folder is another path. */
bool isReadingOfAnotherName (const juce::String& folder)
{
    // No folder (the field cleared) names nothing and reads as nothing else.
    if (! juce::File::isAbsolutePath (folder))
        return false;

    struct stat info {};
    if (::stat (folder.toRawUTF8(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR))
        return false;

    auto there = juce::File (folder).getParentDirectory();
    while (::stat (there.getFullPathName().toRawUTF8(), &info) != 0)
    {
        const auto up = there.getParentDirectory();
        if (up == there)
            return false;
        there = up;
    }

    DIR* const listed = ::opendir (there.getFullPathName().toRawUTF8());
    if (listed == nullptr)
        return false;

    const auto inThere = juce::File::addTrailingSeparator (there.getFullPathName());
    bool found = false;

    while (const auto* entry = ::readdir (listed))
    {
        if (core::DocumentLimits::isStrictUtf8 (entry->d_name, std::strlen (entry->d_name)))
            continue;

        // The entry's path as its bytes, as the framework's directory listing makes it, then read
        // as the framework reads a path it is given.
        const auto read = juce::File (inThere + juce::String (juce::CharPointer_UTF8 (entry->d_name))).getFullPathName();
        if (folder == read || folder.startsWith (juce::File::addTrailingSeparator (read)))
        {
            found = true;
            break;
        }
    }

    ::closedir (listed);
    return found;
}
} // namespace

SettingsManager& SettingsManager::getInstance()
{
    static SettingsManager instance;
    return instance;
}

SettingsManager::SettingsManager()
{
    load();
}

juce::File SettingsManager::getSettingsFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile (".quorvath_selbrix")
        .getChildFile ("tolvesca2_settings.json");
}

float SettingsManager::scaleFactorFor (UIScaleFactor choice) noexcept
{
    switch (choice)
    {
        case UIScaleFactor::Scale50: return 0.5f;
        case UIScaleFactor::Scale75: return 0.75f;
        case UIScaleFactor::Scale100: return 1.0f;
        case UIScaleFactor::Scale125: return 1.25f;
        case UIScaleFactor::Scale150: return 1.5f;
        case UIScaleFactor::Scale200: return 2.0f;
        case UIScaleFactor::Auto: break;
    }
    return 0.0f;
}

void SettingsManager::keepUnread (const juce::String& why)
{
    unreadAtStart = why;
    juce::Logger::writeToLog ("tolvesca2: the settings file " + getSettingsFile().getFullPathName() + " " + why
                              + "; it is neither read nor written until the program starts again, and the folders are not remembered.");
}

void SettingsManager::load()
{
    const auto file = getSettingsFile();

    // A file this user cannot read (another user's), one that cannot even be looked at or read
    // (an I/O error) or a link that leads nowhere (to nothing, or looping) is the user's too:
    // taken for no file, or for one that holds nothing, it would be written over, or set aside, at
    // the next folder change.
    if (const auto unreadable = core::DocumentLimits::whyUnreadable (file); unreadable.isNotEmpty())
        return keepUnread (unreadable);

    // Nothing there, or something looked at since that cannot be now.
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
    {
        if (const auto error = errno; error != ENOENT && error != ENOTDIR)
            keepUnread ("cannot be read (" + juce::String (std::strerror (error)) + ")");
        return;
    }

    if (S_ISDIR (info.st_mode))
        return;

    // Something other than a file (a pipe, a link to a device) is the user's doing: it is neither
    // read nor written over.
    if (! S_ISREG (info.st_mode))
        return keepUnread ("is not a regular file");

    // A file too large, nested too deep or of too many keys or values is refused before it is
    // parsed, one that is no JSON object holds no settings, and one naming a folder longer than
    // any path would keep only some of the user's folders: the defaults stay, and the next change
    // keeps the user's file aside before it writes a good one (otherwise no folder would be
    // remembered again).
    juce::String why;
    bool unreadable = false;
    const auto parsed = core::DocumentLimits::readJsonFile (file, &fileRefused, &why, &unreadable);

    if (unreadable)
        return keepUnread (why);

    auto* object = parsed.getDynamicObject();
    fileRefused = fileRefused || object == nullptr;

    if (fileRefused && why.isEmpty())
        why = "holds no JSON object";

    juce::String folders[3];

    for (int i = 0; object != nullptr && ! fileRefused && i < 3; ++i)
    {
        if (! object->hasProperty (folderKeys[i]))
            continue;

        folders[i] = object->getProperty (folderKeys[i]).toString();

        if (! core::DocumentLimits::isFolderText (folders[i]))
        {
            fileRefused = true;
            why = "names a folder of " + juce::String (folders[i].getNumBytesAsUTF8()) + " bytes, longer than any path";
        }
    }

    refusedFileInPlace = fileRefused;

    if (fileRefused)
    {
        juce::Logger::writeToLog ("tolvesca2: the settings file " + file.getFullPathName() + " " + why
                                  + "; the folders start empty, and the next folder change keeps it aside and writes a new file.");
        return;
    }

    lastPresetDirectory = folders[0];
    lastThemeDirectory = folders[1];
    lastAudioDirectory = folders[2];
}

juce::String SettingsManager::save()
{
    const auto file = getSettingsFile();

    // A file not read at start is written over by no folder change of this session, whatever
    // became of it since: what it holds is not known.
    if (unreadAtStart.isNotEmpty())
        return "is not written over this session: as the program started, it " + unreadAtStart;

    if (auto unreadable = core::DocumentLimits::whyUnreadable (file); unreadable.isNotEmpty())
        return unreadable;

    if (file.exists() && ! dsp::isRegularFile (file))
        return "is not a regular file";

    if (core::SafeFileWriter::isReadOnly (file))
        return "is read-only";

    // The file refused at load is the user's: it is kept beside the new one, never written over.
    if (refusedFileInPlace && file.exists())
    {
        juce::String error;
        const auto aside = core::DocumentLimits::setAside (file, error);
        if (aside == juce::File())
            return "could not be moved aside (" + error + ")";

        refusedFileInPlace = false;
        juce::Logger::writeToLog ("tolvesca2: the settings file " + file.getFullPathName() + " that was refused is kept as "
                                  + aside.getFullPathName() + ".");
    }

    // Never a file the next load would refuse, or read as other folders.
    const juce::String folders[] = { lastPresetDirectory, lastThemeDirectory, lastAudioDirectory };
    const auto text = fileTextFor (folders);
    if (! readsBackExactly (text, folders))
        return "was not written: a folder would not read back as it is";

    auto why = core::SafeFileWriter::Failure::none;
    if (core::SafeFileWriter::replaceWithText (file, text, &why))
        return {};

    const auto reason = core::SafeFileWriter::describe (why);
    return reason.isEmpty() ? juce::String ("could not be written") : "could not be written: " + reason;
}

void SettingsManager::setDirectory (juce::String& field, const juce::String& path)
{
    // Text no path can be is no folder (and the settings file would be refused at the next start
    // for it); the framework's clean-up of a path costs the square of its length.
    if (! core::DocumentLimits::isFolderText (path))
        return;

    // Only absolute paths are stored; a relative one is taken from the current folder.
    const auto normalised = path.isEmpty() ? juce::String()
                                           : juce::File::getCurrentWorkingDirectory().getChildFile (path).getFullPathName();

    if (normalised == field || ! core::DocumentLimits::isFolderText (normalised))
        return;

    // A folder the file cannot hold exactly (its name not UTF-8 text) is not stored: written, it
    // would read back as another path, or make the whole file one the next load refuses. The
    // bytes chosen are what is held to UTF-8: the framework decodes a path's overlong forms as
    // it takes it apart ("\xc0\xaf" as '/'), so the path it gives back may be text that names
    // another folder. So may the path a file browser gives for such a folder, already read so:
    // one that names nothing and is the framework's reading of such a name is not stored either.
    const auto previous = field;
    field = normalised;
    const juce::String folders[] = { lastPresetDirectory, lastThemeDirectory, lastAudioDirectory };

    if (! core::DocumentLimits::isStrictUtf8 (path.toRawUTF8(), path.getNumBytesAsUTF8()) || ! readsBackExactly (fileTextFor (folders), folders)
        || isReadingOfAnotherName (normalised))
    {
        field = previous;
        juce::Logger::writeToLog ("tolvesca2: a folder whose name is not UTF-8 text cannot be kept in the settings file "
                                  + getSettingsFile().getFullPathName() + "; it is not remembered, and the other folders are kept.");
        return;
    }

    const auto failure = save();
    lastWriteFailed = failure.isNotEmpty();

    if (lastWriteFailed)
        juce::Logger::writeToLog ("tolvesca2: the settings file " + getSettingsFile().getFullPathName() + " " + failure
                                  + "; the folders chosen are remembered only until the program ends.");
}

void SettingsManager::setLastPresetDirectory (const juce::String& path) { setDirectory (lastPresetDirectory, path); }
void SettingsManager::setLastThemeDirectory (const juce::String& path) { setDirectory (lastThemeDirectory, path); }
void SettingsManager::setLastAudioDirectory (const juce::String& path) { setDirectory (lastAudioDirectory, path); }

} // namespace qs
