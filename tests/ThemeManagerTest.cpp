// Theme record and theme file: reading rules (legacy keys, colour text, opacities), the exact
// text written, and what happens with files that are not theme files.

#include "support/ThemeEdit.h"
#include "gui/kit/ThemeManager.h"

#include <gtest/gtest.h>

#include <cmath>

using qs::ThemeManager;

namespace
{
// Gives a test a folder of its own and deletes it with everything in it at the end of the scope.
// Keep it as one named local: a copy would delete the same folder when it goes.
struct TempFolder
{
    // The name is one not yet in use, so a folder left by an earlier run is neither reused nor
    // deleted.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("theme-test", {}, false);
    TempFolder() { folder.createDirectory(); }
    ~TempFolder() { folder.deleteRecursively(); }

    // Puts the text into a new file and returns its path. A name already taken gets a number, so
    // several calls in one test give separate files that exist side by side.
    juce::File write (const juce::String& text) const
    {
        auto file = folder.getNonexistentChildFile ("t", ".thm", false);
        file.replaceWithText (text);
        return file;
    }
};

// The whole text expected from a theme with every value at its default, compared character by
// character: key order, spacing and the missing final line break all count. 0.300000011920929 is
// the float 0.3f written out as a double. A changed default or a new key has to be entered here
// too.
const juce::String defaultText =
    "{\"backgroundColour\": \"FFDEDEDE\", \"fillColour\": \"FFFF7F00\", \"sliderTrackColour\": \"FF424242\", "
    "\"buttonTrackColour\": \"FF424242\", \"randomizableColour\": \"FF0080FF\", \"textColour\": \"FF161616\", "
    "\"outlineColour\": \"FF161616\", \"groupTitleBarColour\": \"FFC4C4C4\", \"groupTitleBarTextColour\": \"FF161616\", "
    "\"groupBkgColour\": \"FFDEDEDE\", \"buttonTextColour\": \"FFFFFFFF\", \"lowFillColour\": \"FF7FDE00\", "
    "\"highFillColour\": \"FF0080FF\", \"graphLineColour\": \"FF0080FF\", \"modulationColour\": \"FF7FDE00\", "
    "\"meterBkgColour\": \"FF2C2C2C\", \"disabledOverlayColour\": \"FFDEDEDE\", \"disabledOverlayAlpha\": 0.5, "
    "\"disabledOverlayDither\": false, \"parameterArtColour\": \"FF969696\", \"graphBackgroundColour\": \"FFDEDEDE\", "
    "\"graphGridColour\": \"FF808080\", \"graphGridAlpha\": 0.300000011920929, \"visualizerLeftColour\": \"FF0080FF\", "
    "\"visualizerRightColour\": \"FFFF7F00\", \"visualizerBackgroundColour\": \"FF2C2C2C\", \"visualizerOutline\": true, "
    "\"tabBackgroundColour\": \"FFDEDEDE\"}";
} // namespace

// Runs a table of small JSON texts, each loaded into a fresh theme, so no case sees values left by
// another.
TEST (ThemeFile, ReadingRules)
{
    struct Case
    {
        const char* name;
        const char* json;
        // Receives the theme after the load. The lambdas may capture the locals red and green by
        // reference because the table lives no longer than they do.
        std::function<void (const ThemeManager&)> check;
    };

    const juce::Colour red (0xffff0000), green (0xff00ff00);
    // Shared by the rows whose opacities can't be used. Exact comparison is right here, since the
    // defaults are expected to be these very floats.
    const auto defaultOpacities = [] (const ThemeManager& t) {
        EXPECT_EQ (t.colours().disabledOverlayAlpha, 0.5f);
        EXPECT_EQ (t.colours().graphGridAlpha, 0.3f);
    };

    const Case cases[] = {
        { "only trackColour sets both track colours", R"({"trackColour": "FFFF0000"})",
          [&] (const ThemeManager& t) {
              EXPECT_EQ (t.colours().sliderTrackColour, red);
              EXPECT_EQ (t.colours().buttonTrackColour, red);
          } },
        { "trackColour is ignored next to sliderTrackColour", R"({"trackColour": "FFFF0000", "sliderTrackColour": "FF00FF00"})",
          [&] (const ThemeManager& t) {
              EXPECT_EQ (t.colours().sliderTrackColour, green);
              // The old key is dropped as a whole: the button track doesn't turn red either,
              // although the file has no buttonTrackColour.
              EXPECT_EQ (t.colours().buttonTrackColour, ThemeManager::defaultButtonTrackColour);
          } },
        { "groupFillColour counts without groupTitleBarColour", R"({"groupFillColour": "FFFF0000"})",
          [&] (const ThemeManager& t) { EXPECT_EQ (t.colours().groupTitleBarColour, red); } },
        { "groupFillColour is ignored next to groupTitleBarColour", R"({"groupFillColour": "FFFF0000", "groupTitleBarColour": "FF00FF00"})",
          [&] (const ThemeManager& t) { EXPECT_EQ (t.colours().groupTitleBarColour, green); } },
        { "leading # and lower case", R"({"fillColour": "#ff102030"})",
          [] (const ThemeManager& t) { EXPECT_EQ (t.colours().fillColour.getARGB(), 0xff102030u); } },
        { "six digits are opaque RRGGBB", R"({"fillColour": "102030"})",
          [] (const ThemeManager& t) { EXPECT_EQ (t.colours().fillColour.getARGB(), 0xff102030u); } },
        { "more than eight digits: the last eight count", R"({"fillColour": "12345678AB"})",
          [] (const ThemeManager& t) { EXPECT_EQ (t.colours().fillColour.getARGB(), 0x345678abu); } },
        { "empty text keeps the value", R"({"fillColour": ""})",
          [] (const ThemeManager& t) { EXPECT_EQ (t.colours().fillColour, ThemeManager::defaultFillColour); } },
        { "no hex digit gives transparent black", R"({"fillColour": "xyz"})",
          [] (const ThemeManager& t) { EXPECT_EQ (t.colours().fillColour.getARGB(), 0u); } },
        { "opacities are clamped", R"({"disabledOverlayAlpha": 3.5, "graphGridAlpha": -1})",
          [] (const ThemeManager& t) {
              // 3.5 comes down to 1 and -1 goes up to 0, so a finite number out of range is moved
              // to the nearer end and not replaced by the default.
              EXPECT_EQ (t.colours().disabledOverlayAlpha, 1.0f);
              EXPECT_EQ (t.colours().graphGridAlpha, 0.0f);
          } },
        { "an opacity that is no finite number gives the default", R"({"disabledOverlayAlpha": 1e999, "graphGridAlpha": -1e999})",
          defaultOpacities },
        // Text is no number, however it reads (the framework's reading of text as a number adds a
        // long exponent up past an int's range: "1e4294967296" read as 1).
        { "an opacity given as text gives the default", R"({"disabledOverlayAlpha": "1e4294967296", "graphGridAlpha": "abc"})",
          defaultOpacities },
        { "an opacity given as text of a number or as a switch gives the default", R"({"disabledOverlayAlpha": "0.25", "graphGridAlpha": true})",
          defaultOpacities },
        { "opacities as integers", R"({"disabledOverlayAlpha": 0, "graphGridAlpha": 1})",
          [] (const ThemeManager& t) {
              // An integer counts as a number, unlike the switch in the row before, where true
              // gives the default 0.3 and not 1.
              EXPECT_EQ (t.colours().disabledOverlayAlpha, 0.0f);
              EXPECT_EQ (t.colours().graphGridAlpha, 1.0f);
          } },
        { "switches", R"({"disabledOverlayDither": true, "visualizerOutline": false})",
          [] (const ThemeManager& t) {
              // Both switches are set against their defaults (dither off, outline on), so a key
              // that was not read would show.
              EXPECT_TRUE (t.colours().disabledOverlayDither);
              EXPECT_FALSE (t.colours().visualizerOutline);
          } },
        { "an empty object keeps every default", "{}",
          [] (const ThemeManager& t) {
              EXPECT_EQ (t.toJsonText(), defaultText);
          } },
    };

    TempFolder temp;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ThemeManager theme;
        // The load succeeds even where a value is unusable, such as "xyz" or text for an opacity:
        // a bad value affects its own field and doesn't reject the file.
        EXPECT_TRUE (theme.loadThemeFromFile (temp.write (c.json)));
        c.check (theme);
    }
}

TEST (ThemeFile, WhatIsNotAThemeFileChangesNothing)
{
    TempFolder temp;
    // In order: JSON cut off, an array, an empty file, a bare number, a path with no file and a
    // folder. The array and the number are valid JSON, but a theme has to be an object.
    const juce::File files[] = { temp.write ("{\"fillColour\": "), temp.write ("[1, 2]"), temp.write (""), temp.write ("42"),
                                 temp.folder.getChildFile ("missing.thm"), temp.folder };

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFullPathName());
        ThemeManager theme;
        // Moves one colour off its default first; a loader that reset the theme before failing
        // would lose it and be caught below.
        testsupport::editTheme (theme, [&] (auto& t) { t.fillColour = juce::Colour (0xff123456); });
        EXPECT_FALSE (theme.loadThemeFromFile (file));
        EXPECT_EQ (theme.colours().fillColour.getARGB(), 0xff123456u);
        EXPECT_EQ (theme.colours().backgroundColour, ThemeManager::defaultBackgroundColour);
    }
}

TEST (ThemeFile, SavingWritesOneLineInTableOrderAndReadsBackTheSameFloats)
{
    TempFolder temp;
    ThemeManager theme;
    // Neither "new" nor "new/sub" exists yet, so saving has to create the parent folders.
    const auto file = temp.folder.getChildFile ("new/sub/default.thm");
    theme.saveThemeToFile (file);

    ASSERT_TRUE (file.existsAsFile());
    juce::MemoryBlock bytes;
    // Reads the bytes as they are on disk, so an added line break at the end would fail the
    // comparison.
    file.loadFileAsData (bytes);
    EXPECT_EQ (bytes.toString(), defaultText);

    ThemeManager reread;
    // Both opacities leave their defaults before the load; otherwise the checks below would pass
    // even if nothing were read.
    testsupport::editTheme (reread, [&] (auto& t) { t.graphGridAlpha = 0.9f; });
    testsupport::editTheme (reread, [&] (auto& t) { t.disabledOverlayAlpha = 0.1f; });
    ASSERT_TRUE (reread.loadThemeFromFile (file));
    EXPECT_EQ (reread.colours().graphGridAlpha, 0.3f);
    EXPECT_EQ (reread.colours().disabledOverlayAlpha, 0.5f);

    // A legacy file written again holds the current keys only.
    const auto legacy = temp.write (R"({"trackColour": "FF00FF00", "groupFillColour": "FF0000FF"})");
    ThemeManager fromLegacy;
    ASSERT_TRUE (fromLegacy.loadThemeFromFile (legacy));
    // Saves over the file just read, so the checks below also show that the old content is
    // replaced and not added to.
    fromLegacy.saveThemeToFile (legacy);
    const auto text = legacy.loadFileAsString();
    // The search is case-sensitive: "sliderTrackColour" and "buttonTrackColour" have a capital T,
    // so only the legacy key would match.
    EXPECT_FALSE (text.contains ("trackColour\""));
    EXPECT_FALSE (text.contains ("groupFillColour"));
    EXPECT_TRUE (text.contains ("\"sliderTrackColour\": \"FF00FF00\", \"buttonTrackColour\": \"FF00FF00\""));
}

TEST (ThemeFile, ResetAndFirstUse)
{
    ThemeManager theme;
    // One field of each kind, a colour, an opacity and a switch, is changed, and the full text
    // then shows that the reset reached them all.
    testsupport::editTheme (theme, [&] (auto& t) { t.fillColour = juce::Colours::red; });
    testsupport::editTheme (theme, [&] (auto& t) { t.graphGridAlpha = 1.0f; });
    testsupport::editTheme (theme, [&] (auto& t) { t.visualizerOutline = false; });
    theme.resetToDefaults();
    EXPECT_EQ (theme.toJsonText(), defaultText);

    // The tests' HOME is a fresh folder: reading the missing default file creates nothing.
    const auto file = ThemeManager::getDefaultThemeFile();
    EXPECT_TRUE (file.getFullPathName().endsWith (".quorvath_selbrix/tolvesca2.thm"));
    // If the file is already there, the check has nothing to prove and is skipped.
    if (! file.existsAsFile())
    {
        ThemeManager::getInstance();
        EXPECT_FALSE (file.exists());
    }
}

// A subscription lasts as long as the object that subscribe returns. The counters and the theme
// are declared before those objects and so outlive them.
TEST (ThemeFile, EverySubscriberHearsAChangeUntilItUnsubscribes)
{
    ThemeManager theme;
    int first = 0, second = 0;
    auto a = theme.onThemeChanged.subscribe ([&] { ++first; });
    {
        // Ends with the inner block, so the second counter hears the first call only (1) while the
        // first hears both (2).
        auto b = theme.onThemeChanged.subscribe ([&] { ++second; });
        theme.onThemeChanged.call();
    }
    theme.onThemeChanged.call();
    EXPECT_EQ (first, 2);
    EXPECT_EQ (second, 1);
}
