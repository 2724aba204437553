#pragma once

#include "core/CallbackList.h"
#include "core/SafeFileWriter.h"

#include <juce_graphics/juce_graphics.h>

struct TestAccess;

namespace qs
{

/** The editor's colour theme: 24 colours, two opacities and two switches, read from and written
    to theme files (one JSON object on one line). One record per process (`getInstance`), filled
    with the defaults and then the default theme file; message thread only. */
class ThemeManager
{
public:
    /** The process-wide record: defaults overlaid by the default theme file, read once. */
    static ThemeManager& getInstance();

    /** A record holding the defaults only (reads no file). */
    ThemeManager() = default;

    /** <user application data>/.quorvath_selbrix/tolvesca2.thm */
    static juce::File getDefaultThemeFile();

    /** Reads the default theme file. One the program cannot use (it cannot be read, a link that
        leads nowhere or loops, no regular file, larger than a theme file may be, no JSON object)
        is moved aside (`DocumentLimits::setAside`: "<name>.refused", numbered like the
        settings files) and the log says so: the record keeps what it has, and the next Store
        writes a new file without losing the user's. When nothing is there at all, the newest
        copy set aside that reads now is moved back into place and read
        (`DocumentLimits::takeBackSetAside`), and the log says so; a copy set aside before the
        user stored a theme in its place, or deleted it there, is not taken back
        (saveThemeToFile and deleteThemeFile renamed it "<name>.retired…"). */
    void loadTheme();
    /** Writes the record to the default theme file; false when that failed (the old file stays),
        `why` then saying why where that is known. */
    bool saveTheme (core::SafeFileWriter::Failure* why = nullptr);
    /** Deletes the default theme file (the editor's "Del": the defaults at the next start) and
        retires the copies set aside beside it, as a save in its place does (saveThemeToFile),
        so that the next start does not take one back. False where the file could not be deleted
        (`why`, when given, says why: SafeFileWriter::deleteFile): the file and the copies are
        left as they are. */
    static bool deleteThemeFile (core::SafeFileWriter::Failure* why = nullptr);
    /** False, record unchanged, for a missing file or one that is too large, too deeply nested
        or not a JSON object. */
    bool loadThemeFromFile (const juce::File& file);
    /** Replaces the file's content only once the whole text is written; false, and the old file
        byte for byte, when any write fails (`why`, when given, says why: SafeFileWriter). Once
        written, every copy set aside beside the file (loadTheme) is renamed to the first free
        name of "<name>.retired", "<name>.retired-2", … (`DocumentLimits::retireSetAside`),
        kept there but never taken back over what the user stored, and the log says so. */
    bool saveThemeToFile (const juce::File& file, core::SafeFileWriter::Failure* why = nullptr);
    void resetToDefaults();

    /** The file text of the whole record: the 28 keys in table order on one line. */
    juce::String toJsonText() const;

    static const juce::Colour defaultBackgroundColour, defaultFillColour, defaultSliderTrackColour,
        defaultButtonTrackColour, defaultRandomizableColour, defaultTextColour, defaultOutlineColour,
        defaultGroupTitleBarColour, defaultGroupTitleBarTextColour, defaultGroupBkgColour,
        defaultButtonTextColour, defaultLowFillColour, defaultHighFillColour, defaultGraphLineColour,
        defaultModulationColour, defaultMeterBkgColour, defaultDisabledOverlayColour,
        defaultParameterArtColour, defaultGraphBackgroundColour, defaultGraphGridColour,
        defaultVisualizerLeftColour, defaultVisualizerRightColour, defaultVisualizerBackgroundColour,
        defaultTabBackgroundColour;

private:
    friend struct ::TestAccess;

    // The opacity defaults, used by the reset and by a file that lacks the key.
    static constexpr float defaultDisabledOverlayAlpha = 0.5f;
    static constexpr float defaultGraphGridAlpha = 0.3f;

public:
    /** The theme's values; a default-constructed one holds the defaults. */
    struct Colours
    {
        juce::Colour backgroundColour = defaultBackgroundColour;
        juce::Colour fillColour = defaultFillColour;
        juce::Colour sliderTrackColour = defaultSliderTrackColour;
        juce::Colour buttonTrackColour = defaultButtonTrackColour;
        juce::Colour randomizableColour = defaultRandomizableColour;
        juce::Colour textColour = defaultTextColour;
        juce::Colour outlineColour = defaultOutlineColour;
        juce::Colour groupTitleBarColour = defaultGroupTitleBarColour;
        juce::Colour groupTitleBarTextColour = defaultGroupTitleBarTextColour;
        juce::Colour groupBkgColour = defaultGroupBkgColour;
        juce::Colour buttonTextColour = defaultButtonTextColour;
        juce::Colour lowFillColour = defaultLowFillColour;
        juce::Colour highFillColour = defaultHighFillColour;
        juce::Colour graphLineColour = defaultGraphLineColour;
        juce::Colour modulationColour = defaultModulationColour;
        juce::Colour meterBkgColour = defaultMeterBkgColour;
        juce::Colour disabledOverlayColour = defaultDisabledOverlayColour;
        float disabledOverlayAlpha = defaultDisabledOverlayAlpha;
        bool disabledOverlayDither = false;
        juce::Colour parameterArtColour = defaultParameterArtColour;
        juce::Colour graphBackgroundColour = defaultGraphBackgroundColour;
        juce::Colour graphGridColour = defaultGraphGridColour;
        float graphGridAlpha = defaultGraphGridAlpha;
        juce::Colour visualizerLeftColour = defaultVisualizerLeftColour;
        juce::Colour visualizerRightColour = defaultVisualizerRightColour;
        juce::Colour visualizerBackgroundColour = defaultVisualizerBackgroundColour;
        bool visualizerOutline = true;
        juce::Colour tabBackgroundColour = defaultTabBackgroundColour;
    };

    /** The record as it stands. */
    const Colours& colours() const noexcept { return record; }

    /** The one way the record changes: takes `changed` and tells every subscriber
        (`onThemeChanged`), so every open editor follows. Loading a file and the reset come
        through here too. */
    void setColours (const Colours& changed);

    /** Told after every change of the record (`setColours`); editors subscribe. */
    CallbackList<> onThemeChanged;

    /** Colour text as the theme file holds it: the hexadecimal digits in order, the last eight
        counting (AARRGGBB); exactly six digits are an opaque RRGGBB; none gives transparent black. */
    static juce::Colour parseColourText (const juce::String& text);

private:
    /** Overlays the keys `object` holds onto `into`. */
    static void readObject (const juce::DynamicObject& object, Colours& into);

    Colours record;

    JUCE_DECLARE_NON_COPYABLE (ThemeManager)
};

} // namespace qs
