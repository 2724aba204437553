#include "SettingsManager.h"

#include "DocumentLimits.h"
#include "SafeFileWriter.h"
#include "dsp/shared/RegularFile.h"

namespace qs
{

namespace
{
constexpr const char* presetKey = "lastPresetDirectory";
constexpr const char* themeKey = "lastThemeDirectory";
constexpr const char* audioKey = "lastAudioDirectory";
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

void SettingsManager::load()
{
    const auto file = getSettingsFile();

    // A file this user cannot read (another user's) or a link that leads nowhere (to nothing, or
    // looping) is the user's too: taken for no file, it would be written over at the next folder
    // change.
    if (const auto unreadable = core::DocumentLimits::whyUnreadable (file); unreadable.isNotEmpty())
    {
        juce::Logger::writeToLog ("tolvesca2: the settings file " + file.getFullPathName() + " " + unreadable
                                  + "; it is neither read nor written, and the folders are not remembered.");
        return;
    }

    if (! file.existsAsFile())
        return;

    // Something other than a file (a pipe, a link to a device) is the user's doing: it is neither
    // read nor written over.
    if (! dsp::isRegularFile (file))
    {
        juce::Logger::writeToLog ("tolvesca2: the settings file " + file.getFullPathName()
                                  + " is not a regular file; it is neither read nor written, and the folders are not remembered.");
        return;
    }

    // A file too large, nested too deep or of too many keys or values is refused before it is
    // parsed, one that is no JSON object holds no settings, and one naming a folder longer than
    // any path would keep only some of the user's folders: the defaults stay, and the next change
    // keeps the user's file aside before it writes a good one (otherwise no folder would be
    // remembered again).
    const auto parsed = core::DocumentLimits::readJsonFile (file, &fileRefused);
    auto* object = parsed.getDynamicObject();
    fileRefused = fileRefused || object == nullptr;

    juce::String why = "is too large, nested too deep, holds too many keys or values or is no JSON object";
    juce::String folders[3];
    const char* const keys[] = { presetKey, themeKey, audioKey };

    for (int i = 0; object != nullptr && ! fileRefused && i < 3; ++i)
    {
        if (! object->hasProperty (keys[i]))
            continue;

        folders[i] = object->getProperty (keys[i]).toString();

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

    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty (presetKey, lastPresetDirectory);
    object->setProperty (themeKey, lastThemeDirectory);
    object->setProperty (audioKey, lastAudioDirectory);

    const auto text = juce::JSON::toString (juce::var (object.release()), false, 15);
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

    field = normalised;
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
