#include "ThemeManager.h"

#include "core/DocumentLimits.h"
#include "core/SafeFileWriter.h"
#include "core/SettingsManager.h"

#include <cmath>
#include <mutex>

namespace qs
{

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
using ColourMember = juce::Colour ThemeManager::*;

struct ColourKey
{
    const char* key;
    ColourMember member;
};

/** Colours 11 to 17, 20 to 22, 24 to 26 and 28 of the file: read after the legacy rules. */
const ColourKey laterColours[] = {
    { "buttonTextColour", &ThemeManager::buttonTextColour },
    { "lowFillColour", &ThemeManager::lowFillColour },
    { "highFillColour", &ThemeManager::highFillColour },
    { "graphLineColour", &ThemeManager::graphLineColour },
    { "modulationColour", &ThemeManager::modulationColour },
    { "meterBkgColour", &ThemeManager::meterBkgColour },
    { "disabledOverlayColour", &ThemeManager::disabledOverlayColour },
    { "parameterArtColour", &ThemeManager::parameterArtColour },
    { "graphBackgroundColour", &ThemeManager::graphBackgroundColour },
    { "graphGridColour", &ThemeManager::graphGridColour },
    { "visualizerLeftColour", &ThemeManager::visualizerLeftColour },
    { "visualizerRightColour", &ThemeManager::visualizerRightColour },
    { "visualizerBackgroundColour", &ThemeManager::visualizerBackgroundColour },
    { "tabBackgroundColour", &ThemeManager::tabBackgroundColour },
};

const ColourKey middleColours[] = {
    { "randomizableColour", &ThemeManager::randomizableColour },
    { "textColour", &ThemeManager::textColour },
    { "outlineColour", &ThemeManager::outlineColour },
    { "groupTitleBarColour", &ThemeManager::groupTitleBarColour },
    { "groupTitleBarTextColour", &ThemeManager::groupTitleBarTextColour },
    { "groupBkgColour", &ThemeManager::groupBkgColour },
};

/** A key present with non-empty text sets the colour; otherwise it keeps its value. */
void loadColour (const juce::DynamicObject& object, const char* key, juce::Colour& colour)
{
    const juce::Identifier id (key);

    if (! object.hasProperty (id))
        return;

    const auto text = object.getProperty (id).toString();

    if (text.isNotEmpty())
        colour = ThemeManager::parseColourText (text);
}

/** An opacity: clamped to 0..1; a value that is not a finite number gives the default. */
void loadOpacity (const juce::DynamicObject& object, const char* key, float& value, float fallback)
{
    const juce::Identifier id (key);

    if (! object.hasProperty (id))
        return;

    const auto v = (float) (double) object.getProperty (id);
    value = std::isfinite (v) ? juce::jlimit (0.0f, 1.0f, v) : fallback;
}

void loadSwitch (const juce::DynamicObject& object, const char* key, bool& value)
{
    const juce::Identifier id (key);

    if (object.hasProperty (id))
        value = (bool) object.getProperty (id);
}
} // namespace

ThemeManager& ThemeManager::getInstance()
{
    static ThemeManager* instance = nullptr;
    static std::once_flag once;
    std::call_once (once, [] {
        static ThemeManager record;
        record.loadTheme();
        instance = &record;
    });
    return *instance;
}

juce::File ThemeManager::getDefaultThemeFile()
{
    return SettingsManager::getSettingsFile().getSiblingFile ("tolvesca2.thm");
}

juce::Colour ThemeManager::parseColourText (const juce::String& text)
{
    juce::uint32 value = 0;
    int digits = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const int digit = juce::CharacterFunctions::getHexDigitValue (*p);

        if (digit >= 0)
        {
            value = (value << 4) | (juce::uint32) digit;
            ++digits;
        }
    }

    // Six digits are RRGGBB as every colour picker writes it: opaque, not invisible.
    if (digits == 6)
        value |= 0xff000000u;

    return juce::Colour (value);
}

void ThemeManager::loadTheme()
{
    loadThemeFromFile (getDefaultThemeFile());
}

bool ThemeManager::saveTheme()
{
    return saveThemeToFile (getDefaultThemeFile());
}

bool ThemeManager::loadThemeFromFile (const juce::File& file)
{
    // A file too large or nested too deep is refused before it is parsed; the record keeps
    // what it has.
    const auto parsed = core::DocumentLimits::readJsonFile (file);
    auto* object = parsed.getDynamicObject();

    if (object == nullptr)
        return false;

    readObject (*object);
    return true;
}

void ThemeManager::readObject (const juce::DynamicObject& object)
{
    loadColour (object, "backgroundColour", backgroundColour);
    loadColour (object, "fillColour", fillColour);
    loadColour (object, "sliderTrackColour", sliderTrackColour);
    loadColour (object, "buttonTrackColour", buttonTrackColour);

    if (! object.hasProperty ("sliderTrackColour") && ! object.hasProperty ("buttonTrackColour"))
    {
        loadColour (object, "trackColour", sliderTrackColour);
        buttonTrackColour = sliderTrackColour;
    }

    for (const auto& c : middleColours)
        loadColour (object, c.key, this->*c.member);

    if (! object.hasProperty ("groupTitleBarColour"))
        loadColour (object, "groupFillColour", groupTitleBarColour);

    for (const auto& c : laterColours)
        loadColour (object, c.key, this->*c.member);

    loadOpacity (object, "disabledOverlayAlpha", disabledOverlayAlpha, defaultDisabledOverlayAlpha);
    loadOpacity (object, "graphGridAlpha", graphGridAlpha, defaultGraphGridAlpha);
    loadSwitch (object, "disabledOverlayDither", disabledOverlayDither);
    loadSwitch (object, "visualizerOutline", visualizerOutline);
}

juce::String ThemeManager::toJsonText() const
{
    auto* object = new juce::DynamicObject();
    const juce::var holder (object);
    const auto colour = [object] (const char* key, juce::Colour c) { object->setProperty (key, c.toDisplayString (true)); };

    colour ("backgroundColour", backgroundColour);
    colour ("fillColour", fillColour);
    colour ("sliderTrackColour", sliderTrackColour);
    colour ("buttonTrackColour", buttonTrackColour);
    colour ("randomizableColour", randomizableColour);
    colour ("textColour", textColour);
    colour ("outlineColour", outlineColour);
    colour ("groupTitleBarColour", groupTitleBarColour);
    colour ("groupTitleBarTextColour", groupTitleBarTextColour);
    colour ("groupBkgColour", groupBkgColour);
    colour ("buttonTextColour", buttonTextColour);
    colour ("lowFillColour", lowFillColour);
    colour ("highFillColour", highFillColour);
    colour ("graphLineColour", graphLineColour);
    colour ("modulationColour", modulationColour);
    colour ("meterBkgColour", meterBkgColour);
    colour ("disabledOverlayColour", disabledOverlayColour);
    object->setProperty ("disabledOverlayAlpha", (double) disabledOverlayAlpha);
    object->setProperty ("disabledOverlayDither", disabledOverlayDither);
    colour ("parameterArtColour", parameterArtColour);
    colour ("graphBackgroundColour", graphBackgroundColour);
    colour ("graphGridColour", graphGridColour);
    object->setProperty ("graphGridAlpha", (double) graphGridAlpha);
    colour ("visualizerLeftColour", visualizerLeftColour);
    colour ("visualizerRightColour", visualizerRightColour);
    colour ("visualizerBackgroundColour", visualizerBackgroundColour);
    object->setProperty ("visualizerOutline", visualizerOutline);
    colour ("tabBackgroundColour", tabBackgroundColour);

    return juce::JSON::toString (holder, true, 15);
}

bool ThemeManager::saveThemeToFile (const juce::File& file)
{
    return core::SafeFileWriter::replaceWithText (file, toJsonText());
}

void ThemeManager::resetToDefaults()
{
    backgroundColour = defaultBackgroundColour;
    fillColour = defaultFillColour;
    sliderTrackColour = defaultSliderTrackColour;
    buttonTrackColour = defaultButtonTrackColour;
    randomizableColour = defaultRandomizableColour;
    textColour = defaultTextColour;
    outlineColour = defaultOutlineColour;
    groupTitleBarColour = defaultGroupTitleBarColour;
    groupTitleBarTextColour = defaultGroupTitleBarTextColour;
    groupBkgColour = defaultGroupBkgColour;
    buttonTextColour = defaultButtonTextColour;
    lowFillColour = defaultLowFillColour;
    highFillColour = defaultHighFillColour;
    graphLineColour = defaultGraphLineColour;
    modulationColour = defaultModulationColour;
    meterBkgColour = defaultMeterBkgColour;
    disabledOverlayColour = defaultDisabledOverlayColour;
    disabledOverlayAlpha = defaultDisabledOverlayAlpha;
    disabledOverlayDither = false;
    parameterArtColour = defaultParameterArtColour;
    graphBackgroundColour = defaultGraphBackgroundColour;
    graphGridColour = defaultGraphGridColour;
    graphGridAlpha = defaultGraphGridAlpha;
    visualizerLeftColour = defaultVisualizerLeftColour;
    visualizerRightColour = defaultVisualizerRightColour;
    visualizerBackgroundColour = defaultVisualizerBackgroundColour;
    visualizerOutline = true;
    tabBackgroundColour = defaultTabBackgroundColour;
}

} // namespace qs
