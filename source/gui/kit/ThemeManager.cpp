/*
 * Keeps the theme's colours, opacities and switches in one record shared by the whole program, and
 * reads and writes them as one JSON object. Loading lays the keys of a file over a copy of the
 * record and hands the result to setColours, which swaps it in and calls onThemeChanged once. At
 * the first use the user's theme file is loaded; one that cannot be used is set aside, and a
 * missing one may be taken back from such a copy. Saving or deleting the file retires those
 * copies, so they do not come back later.
 */
#include "ThemeManager.h"

#include "core/DocumentLimits.h"
#include "core/SafeFileWriter.h"
#include "core/SettingsManager.h"

#include <cmath>
#include <mutex>

namespace qs
{

// Written as AARRGGBB. These defaults are opaque; how strongly the disabled overlay and the graph
// grid show is held apart from them, in the two alpha values.
const juce::Colour ThemeManager::defaultBackgroundColour { 0xffdedede };
const juce::Colour ThemeManager::defaultFillColour { 0xffff7f00 };
const juce::Colour ThemeManager::defaultSliderTrackColour { 0xff424242 };
const juce::Colour ThemeManager::defaultButtonTrackColour { 0xff424242 };
const juce::Colour ThemeManager::defaultRandomizableColour { 0xff0080ff };
const juce::Colour ThemeManager::defaultTextColour { 0xff161616 };
const juce::Colour ThemeManager::defaultOutlineColour { 0xff161616 };
const juce::Colour ThemeManager::defaultGroupTitleBarColour { 0xffc4c4c4 };
const juce::Colour ThemeManager::defaultGroupTitleBarTextColour { 0xff161616 };
const juce::Colour ThemeManager::defaultGroupBkgColour { 0xffdedede };
const juce::Colour ThemeManager::defaultButtonTextColour { 0xffffffff };
const juce::Colour ThemeManager::defaultLowFillColour { 0xff7fde00 };
const juce::Colour ThemeManager::defaultHighFillColour { 0xff0080ff };
const juce::Colour ThemeManager::defaultGraphLineColour { 0xff0080ff };
const juce::Colour ThemeManager::defaultModulationColour { 0xff7fde00 };
const juce::Colour ThemeManager::defaultMeterBkgColour { 0xff2c2c2c };
const juce::Colour ThemeManager::defaultDisabledOverlayColour { 0xffdedede };
const juce::Colour ThemeManager::defaultParameterArtColour { 0xff969696 };
const juce::Colour ThemeManager::defaultGraphBackgroundColour { 0xffdedede };
const juce::Colour ThemeManager::defaultGraphGridColour { 0xff808080 };
const juce::Colour ThemeManager::defaultVisualizerLeftColour { 0xff0080ff };
const juce::Colour ThemeManager::defaultVisualizerRightColour { 0xffff7f00 };
const juce::Colour ThemeManager::defaultVisualizerBackgroundColour { 0xff2c2c2c };
const juce::Colour ThemeManager::defaultTabBackgroundColour { 0xffdedede };

namespace
{
using ColourMember = juce::Colour ThemeManager::Colours::*;

// Ties a key of the file to a member of Colours, so that one loop can read a whole table. These
// tables serve reading alone: a new colour also needs its line in toJsonText, or it is lost on
// saving.
struct ColourKey
{
    const char* key;
    ColourMember member;
};

/** Colours 11 to 17, 20 to 22, 24 to 26 and 28 of the file: read after the legacy rules. */
const ColourKey laterColours[] = {
    { "buttonTextColour", &ThemeManager::Colours::buttonTextColour },
    { "lowFillColour", &ThemeManager::Colours::lowFillColour },
    { "highFillColour", &ThemeManager::Colours::highFillColour },
    { "graphLineColour", &ThemeManager::Colours::graphLineColour },
    { "modulationColour", &ThemeManager::Colours::modulationColour },
    { "meterBkgColour", &ThemeManager::Colours::meterBkgColour },
    { "disabledOverlayColour", &ThemeManager::Colours::disabledOverlayColour },
    { "parameterArtColour", &ThemeManager::Colours::parameterArtColour },
    { "graphBackgroundColour", &ThemeManager::Colours::graphBackgroundColour },
    { "graphGridColour", &ThemeManager::Colours::graphGridColour },
    { "visualizerLeftColour", &ThemeManager::Colours::visualizerLeftColour },
    { "visualizerRightColour", &ThemeManager::Colours::visualizerRightColour },
    { "visualizerBackgroundColour", &ThemeManager::Colours::visualizerBackgroundColour },
    { "tabBackgroundColour", &ThemeManager::Colours::tabBackgroundColour },
};

// An entry sets its own member and no other, so the order within the table does not affect the
// result.
const ColourKey middleColours[] = {
    { "randomizableColour", &ThemeManager::Colours::randomizableColour },
    { "textColour", &ThemeManager::Colours::textColour },
    { "outlineColour", &ThemeManager::Colours::outlineColour },
    { "groupTitleBarColour", &ThemeManager::Colours::groupTitleBarColour },
    { "groupTitleBarTextColour", &ThemeManager::Colours::groupTitleBarTextColour },
    { "groupBkgColour", &ThemeManager::Colours::groupBkgColour },
};

/** A key present with non-empty text sets the colour; otherwise it keeps its value. */
void loadColour (const juce::DynamicObject& object, const char* key, juce::Colour& colour)
{
    const juce::Identifier id (key);

    if (! object.hasProperty (id))
        return;

    const auto text = object.getProperty (id).toString();

    // Empty text counts as no answer and keeps the colour; without this test it would be parsed as
    // 0, which is transparent black.
    if (text.isNotEmpty())
        colour = ThemeManager::parseColourText (text);
}

/** An opacity: clamped to 0..1; a value that is not a finite number gives the default. Text is
    no number (the framework's reading of text as a number adds up a long exponent past an int's
    range), nor is true or false. */
void loadOpacity (const juce::DynamicObject& object, const char* key, float& value, float fallback)
{
    const juce::Identifier id (key);

    // A missing key keeps the present value, whereas a key with an unusable value falls back to
    // the default.
    if (! object.hasProperty (id))
        return;

    const auto& stored = object.getProperty (id);
    const auto v = stored.isDouble() || stored.isInt() || stored.isInt64() ? (float) (double) stored : fallback;
    // 1.7 becomes 1 and -0.2 becomes 0. The finite test comes first because clamping would not
    // catch a NaN.
    value = std::isfinite (v) ? juce::jlimit (0.0f, 1.0f, v) : fallback;
}

void loadSwitch (const juce::DynamicObject& object, const char* key, bool& value)
{
    const juce::Identifier id (key);

    // As with the colours, a file without the key leaves the switch as it stands.
    if (object.hasProperty (id))
        value = (bool) object.getProperty (id);
}

/** Why a theme file that did not load cannot be used; empty when nothing is there. */
juce::String whyNoTheme (const juce::File& file)
{
    // A link whose target is gone does not "exist", yet it occupies the name, so it must not be
    // reported as nothing there.
    if (! file.exists() && ! file.isSymbolicLink())
        return {};

    const auto noDocument = core::DocumentLimits::whyNoDocument (file, core::DocumentLimits::maxSettingsBytes, "a theme file");
    // Reached with no reason when the document passes the check but is not one object, such as a
    // JSON array.
    return noDocument.isNotEmpty() ? noDocument : juce::String ("is not a theme file (one JSON object)");
}
} // namespace

ThemeManager& ThemeManager::getInstance()
{
    static ThemeManager* instance = nullptr;
    static std::once_flag once;
    // The pointer is set after the theme has loaded, and other threads wait in call_once until
    // then, so no caller gets a half-loaded record. Nothing that loadTheme runs may call
    // getInstance, as it would wait on the same flag.
    std::call_once (once, [] {
        static ThemeManager record;
        record.loadTheme();
        instance = &record;
    });
    return *instance;
}

juce::File ThemeManager::getDefaultThemeFile()
{
    // The theme lives beside the settings file and so moves with it.
    return SettingsManager::getSettingsFile().getSiblingFile ("tolvesca2.thm");
}

juce::Colour ThemeManager::parseColourText (const juce::String& text)
{
    juce::uint32 value = 0;
    int digits = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        // Characters that are not hex digits give a negative value and are skipped, so "#ff7f00"
        // and "ff 7f 00" read alike.
        const int digit = juce::CharacterFunctions::getHexDigitValue (*p);

        if (digit >= 0)
        {
            // Each digit moves the earlier ones up by four bits; beyond eight digits the first
            // ones drop out. Text with no hex digit at all stays 0, transparent black.
            value = (value << 4) | (juce::uint32) digit;
            ++digits;
        }
    }

    // Six digits are RRGGBB as every colour picker writes it: opaque, not invisible.
    if (digits == 6)
        value |= 0xff000000u;

    // "ff7f00" has six digits and becomes FFFF7F00, while "80ff7f00" has eight and keeps its alpha
    // of 80. Other lengths are taken as the plain number.
    return juce::Colour (value);
}

void ThemeManager::loadTheme()
{
    const auto file = getDefaultThemeFile();

    if (loadThemeFromFile (file))
        return;

    // Asked after the load has failed, to tell a missing file, which may be taken back from a
    // copy, from one that is there but cannot be used.
    const auto reason = whyNoTheme (file);
    if (reason.isEmpty())
    {
        // Nothing there: the user's file set aside at an earlier start is taken back if it reads now.
        if (file.exists() || file.isSymbolicLink())
            return;

        using Outcome = core::DocumentLimits::TakeBack::Outcome;
        // Sorts a copy by what loadThemeFromFile will demand of it: one JSON object reads. A copy
        // that cannot be opened at the moment is kept apart from one whose content is refused, so
        // that it can wait for a later start.
        const auto back = core::DocumentLimits::takeBackSetAside (file, [] (const juce::File& c, juce::String& why) {
            bool refused = false, unreadable = false;
            if (core::DocumentLimits::readJsonFile (c, &refused, &why, &unreadable).getDynamicObject() != nullptr)
                return core::DocumentLimits::CopyReading::reads;
            return unreadable ? core::DocumentLimits::CopyReading::cannotBeReadNow : core::DocumentLimits::CopyReading::refused;
        });

        const auto line = "tolvesca2: the theme file " + file.getFullPathName() + " was missing; " + core::DocumentLimits::describe (back);
        switch (back.outcome)
        {
            case Outcome::nothing: break;
            case Outcome::takenBack:
                // The copy is now back under the theme's name but not yet in the record, so it is
                // loaded from there; the success is logged if that works.
                if (loadThemeFromFile (file))
                    juce::Logger::writeToLog (line + ".");
                break;
            case Outcome::waitsToRead:
                juce::Logger::writeToLog (line + "; the default theme is used, and the next start takes the copy back if it reads then.");
                break;
            case Outcome::notMovedBack:
                juce::Logger::writeToLog (line + "; the default theme is used, and the next start tries again.");
                break;
        }
        // Setting aside, below, is for a file that is there; with none there the work ends here.
        return;
    }

    // Left in place, the file would be written over by the next Store.
    juce::String error;
    // An empty File as the answer means that the move failed, and error then holds the reason for
    // the log line. Either way the record is untouched, as a load that fails changes nothing.
    const auto aside = core::DocumentLimits::setAside (file, error);
    juce::Logger::writeToLog ("tolvesca2: the theme file " + file.getFullPathName() + " " + reason
                              + (aside != juce::File() ? "; it is kept as " + aside.getFullPathName()
                                                       : "; it could not be moved aside (" + error + ")")
                              + " and the default theme is used.");
}

bool ThemeManager::saveTheme (core::SafeFileWriter::Failure* why)
{
    return saveThemeToFile (getDefaultThemeFile(), why);
}

bool ThemeManager::loadThemeFromFile (const juce::File& file)
{
    // A file too large or nested too deep is refused before it is parsed; the record keeps
    // what it has.
    const auto parsed = core::DocumentLimits::readJsonFile (file);
    // Borrowed from parsed, which owns the object, so parsed has to live until readObject is done.
    auto* object = parsed.getDynamicObject();

    if (object == nullptr)
        return false;

    // The keys are read into a copy, so onThemeChanged runs once with the complete theme and not
    // in the middle of reading. Keys the file lacks keep the record's present values, not the
    // defaults.
    auto changed = record;
    readObject (*object, changed);
    setColours (changed);
    return true;
}

void ThemeManager::readObject (const juce::DynamicObject& object, Colours& c)
{
    loadColour (object, "backgroundColour", c.backgroundColour);
    loadColour (object, "fillColour", c.fillColour);
    loadColour (object, "sliderTrackColour", c.sliderTrackColour);
    loadColour (object, "buttonTrackColour", c.buttonTrackColour);

    // One trackColour serves both tracks, but just when the file has neither of the separate keys:
    // a file with trackColour "ff112233" alone gives 112233 to both. If trackColour is missing
    // too, the button track takes the slider track's present colour.
    if (! object.hasProperty ("sliderTrackColour") && ! object.hasProperty ("buttonTrackColour"))
    {
        loadColour (object, "trackColour", c.sliderTrackColour);
        c.buttonTrackColour = c.sliderTrackColour;
    }

    for (const auto& k : middleColours)
        loadColour (object, k.key, c.*k.member);

    // The test is for the key, not its text: a groupTitleBarColour that is present but empty still
    // keeps groupFillColour from being used.
    if (! object.hasProperty ("groupTitleBarColour"))
        loadColour (object, "groupFillColour", c.groupTitleBarColour);

    for (const auto& k : laterColours)
        loadColour (object, k.key, c.*k.member);

    loadOpacity (object, "disabledOverlayAlpha", c.disabledOverlayAlpha, defaultDisabledOverlayAlpha);
    loadOpacity (object, "graphGridAlpha", c.graphGridAlpha, defaultGraphGridAlpha);
    loadSwitch (object, "disabledOverlayDither", c.disabledOverlayDither);
    loadSwitch (object, "visualizerOutline", c.visualizerOutline);
}

juce::String ThemeManager::toJsonText() const
{
    const auto& t = record;
    auto* object = new juce::DynamicObject();
    // Takes a reference to the counted object at once, so it is freed at the end; the bare pointer
    // used below stays valid as long as holder does.
    const juce::var holder (object);
    // Written with alpha and padded to eight digits, so a transparent 00112233 does not come back
    // as a six-digit, opaque colour in parseColourText.
    const auto colour = [object] (const char* key, juce::Colour c) { object->setProperty (key, c.toDisplayString (true)); };

    // Properties are written in the order they are set, so the order of these calls is the order
    // in the file. The keys must match those in readObject letter for letter.
    colour ("backgroundColour", t.backgroundColour);
    colour ("fillColour", t.fillColour);
    colour ("sliderTrackColour", t.sliderTrackColour);
    colour ("buttonTrackColour", t.buttonTrackColour);
    colour ("randomizableColour", t.randomizableColour);
    colour ("textColour", t.textColour);
    colour ("outlineColour", t.outlineColour);
    colour ("groupTitleBarColour", t.groupTitleBarColour);
    colour ("groupTitleBarTextColour", t.groupTitleBarTextColour);
    colour ("groupBkgColour", t.groupBkgColour);
    colour ("buttonTextColour", t.buttonTextColour);
    colour ("lowFillColour", t.lowFillColour);
    colour ("highFillColour", t.highFillColour);
    colour ("graphLineColour", t.graphLineColour);
    colour ("modulationColour", t.modulationColour);
    colour ("meterBkgColour", t.meterBkgColour);
    colour ("disabledOverlayColour", t.disabledOverlayColour);
    // Stored as a number, since loadOpacity answers text with the default.
    object->setProperty ("disabledOverlayAlpha", (double) t.disabledOverlayAlpha);
    object->setProperty ("disabledOverlayDither", t.disabledOverlayDither);
    colour ("parameterArtColour", t.parameterArtColour);
    colour ("graphBackgroundColour", t.graphBackgroundColour);
    colour ("graphGridColour", t.graphGridColour);
    object->setProperty ("graphGridAlpha", (double) t.graphGridAlpha);
    colour ("visualizerLeftColour", t.visualizerLeftColour);
    colour ("visualizerRightColour", t.visualizerRightColour);
    colour ("visualizerBackgroundColour", t.visualizerBackgroundColour);
    object->setProperty ("visualizerOutline", t.visualizerOutline);
    colour ("tabBackgroundColour", t.tabBackgroundColour);

    // The whole object goes on one line; 15 decimal places are enough for an opacity to be read
    // back as the same float.
    return juce::JSON::toString (holder, true, 15);
}

namespace
{
/** After the user's theme file was saved or deleted in its place (`done`): a copy set aside
    before is no longer what the user wants back. */
void retireCopiesSetAside (const juce::File& file, const char* done)
{
    // Reports what became of each copy; with no copies there is nothing to log.
    for (const auto& retired : core::DocumentLimits::retireSetAside (file))
        juce::Logger::writeToLog ("tolvesca2: the theme file " + file.getFullPathName() + " was " + done + "; " + core::DocumentLimits::describe (retired) + ".");
}
} // namespace

bool ThemeManager::saveThemeToFile (const juce::File& file, core::SafeFileWriter::Failure* why)
{
    // On failure the copies set aside stay, since no newer theme has taken their place.
    if (! core::SafeFileWriter::replaceWithText (file, toJsonText(), why))
        return false;

    // Without this, an older theme could return through loadTheme if the saved file went missing.
    retireCopiesSetAside (file, "saved");
    return true;
}

bool ThemeManager::deleteThemeFile (core::SafeFileWriter::Failure* why)
{
    const auto file = getDefaultThemeFile();
    // No file there counts as success, and the copies are still retired; otherwise the next start
    // would take one back and undo the deletion. The colours in use do not change.
    if (file.existsAsFile() && ! core::SafeFileWriter::deleteFile (file, why))
        return false;
    retireCopiesSetAside (file, "deleted");
    return true;
}

void ThemeManager::resetToDefaults()
{
    // Changes the record in memory; the theme file keeps its old content until it is saved or
    // deleted.
    setColours (Colours {});
}

void ThemeManager::setColours (const Colours& changed)
{
    // Replaced before the call, so whoever is told of the change reads the new colours. The call
    // is made even if the colours are the same as before.
    record = changed;
    onThemeChanged.call();
}

} // namespace qs
