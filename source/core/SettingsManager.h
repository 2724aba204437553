#pragma once

#include "core/CallbackList.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

namespace qs
{

/** Process-wide store of per-user settings: the last folders used by file choosers (kept in a
    JSON file in the user's configuration folder) and a few display settings held in memory. */
class SettingsManager
{
public:
    enum class LooperMode : int
    {
        Simple = 0,
        Advanced = 1
    };

    enum class UIScaleFactor : int
    {
        Auto = 0,
        Scale50,
        Scale75,
        Scale100,
        Scale125,
        Scale150,
        Scale200
    };

    /** The one store of this process; created and loaded on first use (thread-safe). */
    static SettingsManager& getInstance();

    /** Message thread. Normalise to an absolute path; store and write the file only on change.
        Text no path can be (DocumentLimits::isFolderText), a folder the settings file cannot
        hold and read back byte for byte (a name that is not UTF-8 text), and a path that names
        nothing but is the framework's reading of such a folder's name (a file browser's choice
        in it), are ignored, and the log says so. */
    void setLastPresetDirectory (const juce::String& path);
    void setLastThemeDirectory (const juce::String& path);
    void setLastAudioDirectory (const juce::String& path);

    /** Where the settings file lives: <user config>/.quorvath_selbrix/tolvesca2_settings.json */
    static juce::File getSettingsFile();

    /** The factor of a fixed scale choice, or 0 for `Auto` and unknown values. */
    static float scaleFactorFor (UIScaleFactor choice) noexcept;

    std::function<void()> onSettingsChanged;
    std::function<void (bool)> onPerformanceDisplayChanged;
    /** Every open editor subscribes; whoever changes `uiScaleFactor` calls it. */
    CallbackList<UIScaleFactor> onUIScaleFactorChanged;
    std::function<void (LooperMode)> onLooperModeChanged;

    bool performanceDisplay = false;
    UIScaleFactor uiScaleFactor = UIScaleFactor::Auto;
    juce::String lastPresetDirectory;
    juce::String lastThemeDirectory;
    juce::String lastAudioDirectory;

    /** Looper mode shown to new editors; each processor keeps its own mode for its audio. */
    std::atomic<int> looperMode { (int) LooperMode::Advanced };
    bool displaySignalLevels = true;

    /** True when the settings file was refused at load (too large, nested too deep, too many
        keys or values, no JSON object, a folder no path can be): the defaults are in force, the log says so, and the next folder
        change moves the file aside (`DocumentLimits::setAside`) and writes a new one. A file that
        could not be read at all (another user's, a link to nothing, no regular file, an I/O
        error at its look, open or read) is not refused: it is left where it is and as it is for
        the whole session, the log says why, and the folders chosen meanwhile are remembered
        until the program ends (each change's write is refused, and the log says why). */
    bool wasFileRefused() const noexcept { return fileRefused; }

    /** True when the last change could not be written (the file keeps its previous content, and
        the log says why). */
    bool didLastWriteFail() const noexcept { return lastWriteFailed; }

    /** Processors share getInstance(); a separate store (loading the same file) serves tests. */
    SettingsManager();

    SettingsManager (const SettingsManager&) = delete;
    SettingsManager& operator= (const SettingsManager&) = delete;

private:
    void load();
    /** Writes the file; empty when written, else why not (for the log). */
    juce::String save();
    void setDirectory (juce::String& field, const juce::String& path);
    /** At load: the file is left unread and unwritten for the session, and the log says `why`. */
    void keepUnread (const juce::String& why);

    bool fileRefused = false;
    bool refusedFileInPlace = false; // the refused file, not yet moved aside
    juce::String unreadAtStart;      // why the file was neither read nor may be written this session
    bool lastWriteFailed = false;
};

} // namespace qs
