// The JSON check (DocumentLimits::jsonNestingWithin) beside the framework's JSON parser, which the
// theme file and the per-user settings file go through: the check must read what the parser
// reads (the same characters, the same brackets, quotes and keys), and the parser itself must
// stay within a depth and read numbers without overflow, whatever it is handed.

#include "TestHelpers.h"
#include "support/DocumentMutations.h"
#include "support/HostileDocuments.h"
#include "support/SmallStack.h"

#include "core/DocumentLimits.h"
#include "core/SettingsManager.h"
#include "gui/kit/ThemeManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

namespace Limits = qs::core::DocumentLimits;

namespace
{
bool checkAccepts (const std::string& bytes)
{
    return Limits::jsonNestingWithin (bytes.data(), bytes.size());
}

/** The text the parser is handed for `bytes`, byte for byte (up to a NUL, where a String ends). */
juce::String textOf (const std::string& bytes)
{
    return juce::String (juce::CharPointer_UTF8 (bytes.data()), juce::CharPointer_UTF8 (bytes.data() + bytes.size()));
}

/** What the parser made of one text, and the seconds of its thread's CPU time it took. */
struct Parse
{
    bool parsed = false;
    juce::var value;
    juce::String error;
    double seconds = 0;
};

/** Each of `texts` parsed by juce::JSON::parse on one thread with a small stack, as a host's
    worker may have. False when the thread could not be started; a parse that does not end within
    `limitSeconds` ends the test program, which could not take its thread back. */
bool parseOnASmallStack (const std::vector<juce::String>& texts, std::vector<Parse>& parses, int limitSeconds = 120)
{
    parses.assign (texts.size(), {});
    std::atomic<bool> started { false };

    // The results are written in place, so the work must not outlive this call: a parse that
    // does not end ends the program.
    const bool returned = testsupport::returnsOnASmallStack (
        [&] {
            started = true;
            for (std::size_t i = 0; i < texts.size(); ++i)
            {
                auto& parse = parses[i];
                juce::var value;
                parse.seconds = testsupport::threadSecondsFor ([&] {
                    const auto result = juce::JSON::parse (texts[i], value);
                    parse.parsed = result.wasOk();
                    parse.error = result.getErrorMessage();
                });
                parse.value = value;
            }
        },
        limitSeconds * 1000);

    if (started && ! returned)
    {
        std::cerr << "a parse did not end within " << limitSeconds << " s\n";
        std::abort();
    }
    return returned;
}

/** Parses the `text` of each row of a table as parseOnASmallStack does, in the table's order. */
template <typename Row, std::size_t size>
bool parseRowsOnASmallStack (const Row (&rows)[size], std::vector<Parse>& parses)
{
    std::vector<juce::String> texts;
    for (const auto& r : rows)
        texts.push_back (r.text);
    return parseOnASmallStack (texts, parses);
}

Parse parseOnASmallStack (const juce::String& text)
{
    std::vector<Parse> parses;
    EXPECT_TRUE (parseOnASmallStack ({ text }, parses));
    return parses.empty() ? Parse {} : parses.front();
}

/** The deepest level of arrays and objects in `value` (1 for a flat one), the keys of all its
    objects, and its values (itself, its arrays and objects and the items in them). */
void measure (const juce::var& value, int level, int& deepest, int& keys, int& values)
{
    ++values;
    if (auto* array = value.getArray())
    {
        deepest = std::max (deepest, level);
        for (const auto& element : *array)
            measure (element, level + 1, deepest, keys, values);
    }
    else if (auto* object = value.getDynamicObject())
    {
        deepest = std::max (deepest, level);
        keys += object->getProperties().size();
        for (const auto& property : object->getProperties())
            measure (property.value, level + 1, deepest, keys, values);
    }
}

std::string repeated (const std::string& piece, int times)
{
    std::string text;
    text.reserve (piece.size() * (std::size_t) times);
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

/** Overlong forms of an ASCII character: its two-, three- and four-byte encodings. */
std::vector<std::string> overlongForms (char c)
{
    const auto u = (unsigned char) c;
    return { { (char) (0xc0 | (u >> 6)), (char) (0x80 | (u & 0x3f)) },
             { (char) 0xe0, (char) (0x80 | (u >> 6)), (char) (0x80 | (u & 0x3f)) },
             { (char) 0xf0, (char) 0x80, (char) (0x80 | (u >> 6)), (char) (0x80 | (u & 0x3f)) } };
}

} // namespace

//==============================================================================
// The parser decodes overlong forms as the ASCII they stand for, and took the character after a
// minus sign for a digit: to a check reading bytes, each hid a bracket, a colon or a quote.
TEST (DocumentLimits, JsonCheckReadsTheCharactersAndTokensTheParserReads)
{
    struct Row { std::string name; std::string bytes; bool accepted; };
    std::vector<Row> rows;

    const char* sizes[] = { "two", "three", "four" };
    for (const char c : { '[', '{', ':', '"', '\\' })
    {
        const auto forms = overlongForms (c);
        for (std::size_t n = 0; n < forms.size(); ++n)
            rows.push_back ({ std::string ("'") + c + "' in " + sizes[n] + " bytes", "{\"a\":[1," + forms[n] + "]}", false });
    }

    rows.insert (rows.end(), {
        { "-]", "[-]", false },
        { "-}", "{\"a\":-}", false },
        { "-\"", "[-\"]", false },
        { "-'", "[-']", false },
        { "[-], 60,000 times", repeated ("[-],", 60000), false },
        { "a minus at the end", "{\"a\":-", false },
        { "a minus before a letter", "[-x]", false },
        { "a minus before white space that is not ASCII's", "[-\xe3\x80\x80" "1]", false },
        { "negative numbers", "[-1, - 2, -0.5e-3, -1E+2, -0]", true },
        { "a minus in a string", "{\"a\":\"-]\", \"b\":'-\"'}", true },
        { "characters of two, three and four bytes", "{\"\xc3\xa9\":\"\xe2\x82\xac\xf0\x9d\x84\x9e\"}", true },
        { "brackets after a NUL, which the parser never reads", std::string ("[1]\0", 4) + repeated ("[", 100), true },
        { "a surrogate half in a string", "[\"\xed\xa0\x80\"]", false },
        { "a sequence cut off", "[\"\xe2\x82", false },
    });

    for (const auto& r : rows)
        EXPECT_EQ (checkAccepts (r.bytes), r.accepted) << r.name;
}

// The framework's parser itself stays within a depth, reads a number only from its digits and
// never overflows adding them up, whatever it is handed and on whatever thread.
TEST (FrameworkJson, TheParserBoundsItsDepthAndReadsNumbersOnlyFromDigits)
{
    const auto nested = [] (int levels) { return juce::String (repeated ("[", levels) + "1" + repeated ("]", levels)); };
    const auto inf = std::numeric_limits<double>::infinity();

    struct Row { juce::String name; juce::String text; bool parses; juce::var first = {}; };
    const Row rows[] = {
        { "32 levels", nested (32), true },
        { "33 levels", nested (33), false },
        { "100,000 levels", nested (100000), false },
        { "[-], 60,000 times", repeated ("[-],", 60000), false },
        { "-]", "[-]", false },
        { "-}", "{\"a\":-}", false },
        { "-\"", "[-\"a\"]", false },
        { "-'", "[-'a']", false },
        { "a minus at the end", "[-", false },
        { "a minus, white space, digits", "[- 5]", true, -5 },
        { "26 digits", "[99999999999999999999999999]", true, 1.0e26 },
        { "26 digits, negative", "[-99999999999999999999999999]", true, -1.0e26 },
        { "one past the largest int64", "[9223372036854775808]", true, 9223372036854775808.0 },
        { "one past the smallest int64", "[-9223372036854775809]", true, -9223372036854775809.0 },
        { "an exponent of 20 digits", "[1e99999999999999999999]", true, inf },
        { "a negative exponent of 20 digits", "[-1.5e-99999999999999999999]", true, -0.0 },
        { "an exponent of 20 digits behind zeros", "[1e000000000000000000001]", true, 10.0 },
        { "309 digits", "[1" + repeated ("0", 308) + "]", true, 1.0e308 },
        { "309 digits behind zeros", "[00001" + repeated ("0", 308) + "]", true, 1.0e308 },
        { "310 digits", "[1" + repeated ("0", 309) + "]", true, inf },
        { "1,017 digits", "[1" + repeated ("0", 1016) + "]", true, inf },
        { "1,018 digits", "[1" + repeated ("0", 1017) + "]", true, inf },
        { "1,018 digits, negative", "[-1" + repeated ("0", 1017) + "]", true, -inf },
        { "1,018 digits and a fraction", "[1" + repeated ("0", 1017) + ".5]", true, inf },
        { "1,018 digits and an exponent", "[1" + repeated ("0", 1017) + "e-1000]", true, 1.0e17 },
        { "a million digits", "[" + repeated ("9", 1000000) + "]", true, inf },
        { "an empty key (refused without the framework's assertion)", "{\"\":1}", false },
    };

    std::vector<Parse> parses;
    ASSERT_TRUE (parseRowsOnASmallStack (rows, parses));

    for (std::size_t i = 0; i < std::size (rows); ++i)
    {
        const auto& r = rows[i];
        const auto& parse = parses[i];
        EXPECT_EQ (parse.parsed, r.parses) << r.name << ": " << parse.error;

        if (r.parses && ! r.first.isVoid())
        {
            const auto first = parse.value[0];
            EXPECT_EQ (first.isDouble(), r.first.isDouble()) << r.name;
            EXPECT_EQ ((double) first, (double) r.first) << r.name;
            EXPECT_EQ (std::signbit ((double) first), std::signbit ((double) r.first)) << r.name;
        }
    }
}

// A character beyond U+FFFF, which the framework writes as the two halves of its UTF-16 form, reads
// back as that character; a half alone is no character, and the document is refused.
TEST (FrameworkJson, TheParserJoinsTheHalvesOfACharacterAndRefusesAHalfAlone)
{
    struct Row { const char* name; juce::String text; bool parses; juce::String read = {}; };
    const Row rows[] = {
        { "U+1F3B5", R"(["mus\ud83c\udfb5"])", true, juce::String::fromUTF8 ("mus\xf0\x9f\x8e\xb5") },
        { "U+1D11E in capitals", R"(["\uD834\uDD1E!"])", true, juce::String::fromUTF8 ("\xf0\x9d\x84\x9e!") },
        { "U+10000 and U+10FFFF", R"(["\ud800\udc00\udbff\udfff"])", true, juce::String::fromUTF8 ("\xf0\x90\x80\x80\xf4\x8f\xbf\xbf") },
        { "U+FFFF and U+E000", R"(["\uffff\ue000"])", true, juce::String::fromUTF8 ("\xef\xbf\xbf\xee\x80\x80") },
        { "a high half at the end of the string", R"(["mus\ud83c"])", false },
        { "a high half at the end of the text", R"(["mus\ud83c)", false },
        { "a high half before a character", R"(["\ud83cx"])", false },
        { "a high half before another escape", R"(["\ud83c\n"])", false },
        { "a high half before a character of its own", R"(["\ud83c\u0041"])", false },
        { "two high halves", R"(["\ud83c\ud83c"])", false },
        { "a high half before a cut escape", R"(["\ud83c\udfb"])", false },
        { "a low half alone", R"(["\udfb5"])", false },
        { "the halves the wrong way round", R"(["\udfb5\ud83c"])", false },
        { "a half as a key", R"({"\ud83c": 1})", false },
    };

    std::vector<Parse> parses;
    ASSERT_TRUE (parseRowsOnASmallStack (rows, parses));

    for (std::size_t i = 0; i < std::size (rows); ++i)
    {
        const auto& r = rows[i];
        EXPECT_EQ (parses[i].parsed, r.parses) << r.name << ": " << parses[i].error;
        if (r.parses)
        {
            const auto read = parses[i].value[0].toString();
            EXPECT_EQ (read, r.read) << r.name;
            EXPECT_TRUE (Limits::isStrictUtf8 (read.toRawUTF8(), read.getNumBytesAsUTF8())) << r.name;
        }
    }
}

// Every number the framework writes reads as before: ints as ints, int64s to both bounds as
// int64s (the framework reads any number of 32 bits or more as one), doubles as doubles.
TEST (FrameworkJson, EveryNumberTheFrameworkWritesReadsAsBefore)
{
    enum Kind { anInt, anInt64, aDouble };
    struct Row { juce::var written; Kind kind; };
    const Row rows[] = {
        { 0, anInt }, { 7, anInt }, { -7, anInt }, { 2147483647, anInt },
        { std::numeric_limits<int>::min(), anInt64 },
        { (juce::int64) 2147483648LL, anInt64 }, { (juce::int64) -2147483649LL, anInt64 },
        { std::numeric_limits<juce::int64>::max(), anInt64 }, { std::numeric_limits<juce::int64>::min(), anInt64 },
        { 0.5, aDouble }, { -1.25, aDouble }, { 0.1, aDouble }, { 1.0 / 3.0, aDouble }, { 123456.789, aDouble },
        { 1.0e300, aDouble }, { -1.0e-300, aDouble }, { 1.0e21, aDouble }, { 2.0, aDouble },
    };

    for (const auto& r : rows)
    {
        const auto text = juce::JSON::toString (juce::Array<juce::var> { r.written }, true);
        SCOPED_TRACE (text);
        const auto parse = parseOnASmallStack (text);
        ASSERT_TRUE (parse.parsed) << parse.error;
        const auto read = parse.value[0];

        switch (r.kind)
        {
            case anInt: EXPECT_TRUE (read.isInt()); EXPECT_EQ ((int) read, (int) r.written); break;
            case anInt64: EXPECT_TRUE (read.isInt64()); EXPECT_EQ ((juce::int64) read, (juce::int64) r.written); break;
            case aDouble: EXPECT_TRUE (read.isDouble()); EXPECT_EQ ((double) read, (double) r.written); break;
        }
    }

    // Exponents as others write them.
    const auto parse = parseOnASmallStack ("[1.123e3, -1.123e3, 1e5, 1E-5, 2.5e+2, 007, -0]");
    ASSERT_TRUE (parse.parsed) << parse.error;
    const std::vector<double> expected { 1123.0, -1123.0, 1.0e5, 1.0e-5, 250.0, 7.0, 0.0 };
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ ((double) parse.value[(int) i], expected[i]) << i;
    EXPECT_TRUE (parse.value[5].isInt() && parse.value[6].isInt());
}

// A settings-sized file is checked and parsed as the same characters: UTF-8 behind its byte-order
// mark or not, UTF-16 behind either byte-order mark; anything else that is not UTF-8 is refused.
TEST (DocumentLimits, AJsonFileIsParsedAsTheCharactersTheCheckRead)
{
    const juce::String document = juce::String::fromUTF8 ("{\"lastPresetDirectory\": \"/m\xc3\xbcsik/\xe2\x82\xac\"}");
    const auto utf16 = [&document] (bool bigEndian) {
        juce::MemoryOutputStream out;
        out.writeByte (bigEndian ? (char) 0xfe : (char) 0xff);
        out.writeByte (bigEndian ? (char) 0xff : (char) 0xfe);
        for (auto p = document.getCharPointer(); ! p.isEmpty(); ++p)
            bigEndian ? out.writeShortBigEndian ((short) *p) : out.writeShort ((short) *p);
        return out.getMemoryBlock();
    };
    const auto bytesOf = [] (const std::string& text) { return juce::MemoryBlock (text.data(), text.size()); };
    const std::string utf8 = document.toStdString();

    struct Row { const char* name; juce::MemoryBlock bytes; bool read; };
    const Row rows[] = {
        { "UTF-8", bytesOf (utf8), true },
        { "UTF-8 behind its byte-order mark", bytesOf ("\xef\xbb\xbf" + utf8), true },
        { "UTF-16, little-endian", utf16 (false), true },
        { "UTF-16, big-endian", utf16 (true), true },
        { "Latin-1", bytesOf ("{\"lastPresetDirectory\": \"/m\xfcsik\"}"), false },
        { "'[' in two bytes, 60,000 times", bytesOf (repeated ("\xc1\x9b", 60000)), false },
        { "[-], 60,000 times", bytesOf (repeated ("[-],", 60000)), false },
    };

    testhelpers::ScopedTempHome home;
    const auto file = home.home.getChildFile ("settings.json");

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        ASSERT_TRUE (file.replaceWithData (r.bytes.getData(), r.bytes.getSize()));
        bool refused = false;
        const auto value = Limits::readJsonFile (file, &refused);
        EXPECT_EQ (refused, ! r.read);
        EXPECT_EQ (value["lastPresetDirectory"].toString(), r.read ? juce::String::fromUTF8 ("/m\xc3\xbcsik/\xe2\x82\xac") : juce::String());
    }
}

//==============================================================================
// The check beside the parser: for a table of edge forms and seeded mutations of a real theme
// file and a real settings file, whatever the check accepts parses (on a small stack) at about
// the cost of a plain document of its size, and the value stays within every bound the check
// claims: its depth, its keys and its values.
TEST (JsonCheckBesideParser, WhatTheCheckAcceptsParsesWithinTheBoundsItClaims)
{
    std::vector<std::string> edgeForms {
        "{}", "[]", "", "-", "[-]", "[-1]", "[- 1]", "{\"a\":-}", "[-\"]", "[-']", "[\"\\\"\"]", "['\\'']",
        std::string ("{\"a\":1}\0[[[[", 12), "[1e99999999999999999999]", "[99999999999999999999999999]",
        repeated ("[", Limits::maxNesting) + repeated ("]", Limits::maxNesting),
        repeated ("[", Limits::maxNesting + 1) + repeated ("]", Limits::maxNesting + 1),
        repeated ("[-],", 60000),
        "[" + repeated ("{\"k\":1},", Limits::maxJsonKeys) + "1]",
        "[" + repeated ("{\"k\":1},", Limits::maxJsonKeys + 1) + "1]",
        "{" + repeated ("\"k\":[0],", Limits::maxJsonKeys - 1) + "\"k\":[0]}",
        "[" + repeated ("0,", Limits::maxJsonValues - 2) + "0]",
        "[" + repeated ("0,", Limits::maxJsonValues - 1) + "0]",
        "[" + repeated ("[[]],", Limits::maxJsonValues / 3) + "0]",
        testsupport::jsonOfKeysBehindAMinus (1).toStdString(),
        "[\"\\ud83c\\udfb5\"]", "[\"\\ud83c\"]", "[\"\\udfb5\"]", "[\"\\ud83c\\u0041\"]", "[\"\\ud83c",
        "[1" + repeated ("0", 1017) + "]", "[-" + repeated ("9", 100000) + "]",
    };
    for (const auto& document : testsupport::jsonOfManyValues (1))
        edgeForms.push_back (document.second.toStdString());
    for (const auto& fragment : testsupport::utf8Fragments())
    {
        edgeForms.push_back ("{\"a\":[1," + fragment + "]}");
        edgeForms.push_back ("[" + repeated (fragment, Limits::maxNesting + 1) + "]");
        edgeForms.push_back ("{\"a\":\"" + fragment + "\"}");
    }
    for (const auto& token : testsupport::markupTokens())
        edgeForms.push_back ("[" + token + "1]");

    // The real documents: the theme file ThemeManager writes and the settings file SettingsManager
    // writes.
    testhelpers::ScopedTempHome home;
    home.storeFolder().createDirectory();
    {
        qs::SettingsManager settings;
        settings.setLastPresetDirectory ("/home/user/presets");
        settings.setLastThemeDirectory ("/home/user/themes");
        settings.setLastAudioDirectory ("/home/user/audio");
    }
    const auto settingsText = home.settingsFile().loadFileAsString().toStdString();
    ASSERT_FALSE (settingsText.empty());
    const auto themeText = qs::ThemeManager().toJsonText().toStdString();

    constexpr int mutationsOfEach = 30000;
    std::vector<std::string> documents = edgeForms;
    for (const auto& [original, seed] : { std::pair { themeText, 61u }, std::pair { settingsText, 62u } })
    {
        testsupport::DocumentMutator mutator (original, seed);
        documents.push_back (original);
        for (int n = 0; n < mutationsOfEach; ++n)
            documents.push_back (mutator.next());
    }

    std::vector<std::string> accepted;
    std::vector<juce::String> texts;
    for (const auto& document : documents)
    {
        if (checkAccepts (document))
        {
            accepted.push_back (document);
            texts.push_back (textOf (document));
        }
    }
    ASSERT_GT (accepted.size(), documents.size() / 10) << "the sweep tries the parser";

    // The plain documents' cost, to weigh each parse against.
    std::vector<Parse> plain;
    ASSERT_TRUE (parseOnASmallStack ({ textOf (themeText), textOf (settingsText) }, plain));
    const auto plainSeconds = std::max (plain[0].seconds, plain[1].seconds);

    std::vector<Parse> parses;
    ASSERT_TRUE (parseOnASmallStack (texts, parses)) << "a parse did not end";

    // A parse that seemed to cost more than that (a busy machine may have slowed it down, even in
    // its thread's CPU time) is timed again beside a plain document of its size, the fewest
    // seconds of three runs of each.
    const auto costsAboutAsMuchAsAPlainTwin = [] (const std::string& document) {
        const auto plainTwin = "{\"bulk\":\"" + std::string (document.size() > 11 ? document.size() - 11 : 0, 'a') + "\"}";
        std::vector<juce::String> beside;
        for (int run = 0; run < 3; ++run)
            beside.insert (beside.end(), { textOf (plainTwin), textOf (document) });

        std::vector<Parse> timed;
        if (! parseOnASmallStack (beside, timed))
            return false;

        double fewest[2] = { timed[0].seconds, timed[1].seconds };
        for (std::size_t i = 2; i < timed.size(); ++i)
            fewest[i % 2] = std::min (fewest[i % 2], timed[i].seconds);
        return testsupport::costsAboutAsMuch (fewest[1], fewest[0]);
    };

    int failures = 0, parsed = 0;
    for (std::size_t i = 0; i < accepted.size() && failures < 10; ++i)
    {
        const auto& parse = parses[i];
        int deepest = 0, keys = 0, values = 0;
        measure (parse.value, 1, deepest, keys, values);
        parsed += parse.parsed ? 1 : 0;

        const bool withinBounds = deepest <= Limits::maxNesting && keys <= Limits::maxJsonKeys && values <= Limits::maxJsonValues;
        const bool inTime = testsupport::costsAboutAsMuch (parse.seconds, plainSeconds) || costsAboutAsMuchAsAPlainTwin (accepted[i]);

        if (! withinBounds || ! inTime)
        {
            ++failures;
            ADD_FAILURE() << "accepted, then parsed " << deepest << " levels deep with " << keys << " keys and " << values
                          << " values in " << parse.seconds << " s: " << juce::String (accepted[i]).substring (0, 200);
        }
    }

    EXPECT_EQ (failures, 0);
    EXPECT_GT (parsed, 0);
    std::cout << documents.size() << " documents, " << accepted.size() << " accepted by the check, " << parsed << " parsed\n";
}
