#pragma once

#include "gui/kit/OwnedAlerts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace qs::gui
{

/** The file side of the looper panels and the test-audio player: an asynchronous chooser that
    starts in the last audio folder and remembers the chosen one, WAV names for saves, the
    question before a renamed save replaces a file, and the message box that tells the outcome.
    Dialogs are replaceable members, so tests answer them and read their texts; the default
    chooser and message boxes live in this object, so they close with it and their answers never
    reach a panel that has gone.
    Message thread only. */
class AudioFileActions
{
public:
    enum class Mode
    {
        openFile,
        saveFile,
        chooseFolder
    };

    struct Request
    {
        juce::String title;
        juce::String patterns;
        Mode mode = Mode::openFile;
    };

    AudioFileActions();
    ~AudioFileActions();

    /** Opens a chooser at `start`; `done` gets the chosen file or folder (an empty File when
        cancelled). The default opens the native dialog; a save's asks nothing about a file that
        is there (`saveWav` asks). */
    std::function<void (const Request&, const juce::File& start, std::function<void (const juce::File&)> done)> chooseFile;
    /** A message box with one button: success is an information box, else a warning. */
    std::function<void (bool success, const juce::String& title, const juce::String& text)> showMessage;
    /** "File already exists" with "Overwrite" and "Cancel"; the answer is true to overwrite. */
    std::function<void (const juce::String& message, std::function<void (bool overwrite)> answer)> askOverwrite;

    /** The last audio folder when it still exists, else `fallback`. */
    static juce::File startFolder (const juce::File& fallback);
    /** Stores the folder as the last audio folder (the settings file is rewritten only when it
        changes). */
    static void rememberFolder (const juce::File& folder);
    /** The file with a ".wav" extension: `anyCase` keeps ".WAV" and the like, else only ".wav"
        exactly is kept; another extension is replaced, none is added. */
    static juce::File withWavExtension (const juce::File& chosen, bool anyCase);

    /** Chooser, then (unless cancelled) the folder remembered — the chosen folder itself, or the
        chosen file's — and `chosen` with the file. */
    void choose (const Request& request, const juce::File& fallbackStart, std::function<void (const juce::File&)> chosen);

    /** Runs `write` at once, or after "Overwrite" when `ask` is true (nothing on "Cancel"). */
    void confirmOverwrite (bool ask, const juce::String& existingName, std::function<void()> write);

    /** One WAV file saved: the chooser (save mode, "*.wav"), the chosen file with ".wav" (see
        `withWavExtension`), "File already exists" when that file is there already (as chosen or
        renamed), then `write` with the file. `stillWanted`
        is asked when the chooser returns and again before writing (the panel may have gone or
        been unbound meanwhile); false ends the save there. */
    void saveWav (const juce::String& title, const juce::File& fallbackStart, bool anyCaseWav, std::function<bool()> stillWanted,
                  std::function<void (const juce::File&)> write);

    /** The outcome of a load or save: an information box "Success" with `successText`, or a
        warning `failTitle` with `failText`, which says `reason` where one is given (see
        `withReason`). */
    void report (bool ok, const juce::String& successText, const juce::String& failTitle, const juce::String& failText,
                 const juce::String& reason = {});

    /** "Could not save recording." with `reason`: "Could not save recording: <reason>." (the
        reason's first word in lower case where it starts a sentence); the text as it is when
        there is no reason. */
    static juce::String withReason (const juce::String& text, const juce::String& reason);

private:
    /** The default chooser of the last request; a new one replaces it. */
    std::unique_ptr<juce::FileChooser> chooser;
    /** The default message boxes, closed with this object. */
    OwnedAlerts alerts;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioFileActions)
};

} // namespace qs::gui
