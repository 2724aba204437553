/*
 * Takes a load or save from its file dialog to the caller's code, and the outcome to a message
 * box. The constructor fills three replaceable function members with the default chooser and
 * boxes, and the other methods reach dialogs only through those members. `saveWav` is built from
 * `choose`, `withWavExtension` and `confirmOverwrite`, and ends in the caller's `write`. Dialog
 * answers arrive later, so the callbacks carry their own copies of what they need. `report` is a
 * separate last step for the caller, once the result is known.
 */
#include "AudioFileActions.h"

#include "core/SettingsManager.h"

namespace qs::gui
{

AudioFileActions::AudioFileActions()
{
    chooseFile = [this] (const Request& request, const juce::File& start, std::function<void (const juce::File&)> done) {
        // Held in a member because `launchAsync` returns at once: a local chooser would be
        // destroyed, and its dialog with it, before the user could answer.
        chooser = std::make_unique<juce::FileChooser> (request.title, start, request.patterns, true, false, nullptr);
        int flags = 0;
        switch (request.mode)
        {
            case Mode::openFile:
                flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
                break;
            case Mode::saveFile:
                // No question of the chooser's own about a file that is there: `saveWav` asks
                // through this object's boxes, which close with it.
                flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles;
                break;
            case Mode::chooseFolder:
                flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
                break;
        }
        // The chooser belongs to this object: destroyed with it, it never calls back.
        chooser->launchAsync (flags, [done = std::move (done)] (const juce::FileChooser& fc) { done (fc.getResult()); });
    };

    showMessage = [this] (bool success, const juce::String& title, const juce::String& text) {
        alerts.tell (success ? juce::MessageBoxIconType::InfoIcon : juce::MessageBoxIconType::WarningIcon, title, text);
    };

    askOverwrite = [this] (const juce::String& message, std::function<void (bool)> answer) {
        alerts.ask ("File already exists", message, "Overwrite", "Cancel", std::move (answer));
    };
}

AudioFileActions::~AudioFileActions() = default;

juce::File AudioFileActions::startFolder (const juce::File& fallback)
{
    // The absolute-path test comes before the `juce::File` is built, since JUCE asserts on a
    // relative path. A folder deleted since the last session fails `isDirectory` and gives the
    // fallback.
    const auto& last = qs::SettingsManager::getInstance().lastAudioDirectory;
    if (last.isNotEmpty() && juce::File::isAbsolutePath (last) && juce::File (last).isDirectory())
        return juce::File (last);
    return fallback;
}

void AudioFileActions::rememberFolder (const juce::File& folder)
{
    qs::SettingsManager::getInstance().setLastAudioDirectory (folder.getFullPathName());
}

juce::File AudioFileActions::withWavExtension (const juce::File& chosen, bool anyCase)
{
    // With `anyCase` false, "take.WAV" becomes "take.wav"; with it true the name stays.
    // "take.aiff" and "take" both become "take.wav".
    const auto ext = chosen.getFileExtension();
    if (anyCase ? ext.equalsIgnoreCase (".wav") : ext == ".wav")
        return chosen;
    return chosen.withFileExtension ("wav");
}

void AudioFileActions::choose (const Request& request, const juce::File& fallbackStart, std::function<void (const juce::File&)> chosen)
{
    // Copies the mode, since `request` may be a temporary that is gone when the answer comes, as
    // in `saveWav`.
    chooseFile (request, startFolder (fallbackStart), [mode = request.mode, chosen = std::move (chosen)] (const juce::File& result) {
        if (result == juce::File())
            return;
        // Stored before `chosen` runs, so the folder is remembered even when the save is then
        // dropped or the overwrite declined.
        rememberFolder (mode == Mode::chooseFolder ? result : result.getParentDirectory());
        chosen (result);
    });
}

void AudioFileActions::confirmOverwrite (bool ask, const juce::String& existingName, std::function<void()> write)
{
    if (! ask)
    {
        write();
        return;
    }
    askOverwrite ("\"" + existingName + "\" already exists. Do you want to overwrite it?", [write = std::move (write)] (bool overwrite) {
        if (overwrite)
            write();
    });
}

void AudioFileActions::saveWav (const juce::String& title, const juce::File& fallbackStart, bool anyCaseWav,
                                std::function<bool()> stillWanted, std::function<void (const juce::File&)> write)
{
    choose ({ title, "*.wav", Mode::saveFile }, fallbackStart,
            [this, anyCaseWav, stillWanted = std::move (stillWanted), write = std::move (write)] (const juce::File& file) {
                if (! stillWanted()) // the owner, and this object with it, may have gone
                    return;
                const auto target = withWavExtension (file, anyCaseWav);
                // Existence is tested on the renamed target: typing "take" beside an existing
                // "take.wav" still asks. The inner callback copies both functions and the target,
                // because the chooser's callback may be gone by the time the box is answered.
                confirmOverwrite (target.existsAsFile(), target.getFileName(), [stillWanted, write, target] {
                    if (stillWanted())
                        write (target);
                });
            });
}

void AudioFileActions::report (bool ok, const juce::String& successText, const juce::String& failTitle, const juce::String& failText,
                               const juce::String& reason)
{
    if (ok)
        showMessage (true, "Success", successText);
    else
        showMessage (false, failTitle, withReason (failText, reason));
}

juce::String AudioFileActions::withReason (const juce::String& text, const juce::String& reason)
{
    // " Disk full. " is cut to "Disk full", and a reason of dots alone counts as none.
    auto why = reason.trim().trimCharactersAtEnd (".");
    if (why.isEmpty())
        return text;
    // Lowers the first letter only when the second is lower case: "Disk full" becomes "disk full",
    // while "WAV header" keeps its capitals.
    if (why.length() > 1 && juce::CharacterFunctions::isUpperCase (why[0]) && juce::CharacterFunctions::isLowerCase (why[1]))
        why = why.substring (0, 1).toLowerCase() + why.substring (1);
    return text.trimCharactersAtEnd (".") + ": " + why + ".";
}

} // namespace qs::gui
