// The JSON check (DocumentLimits::jsonNestingWithin) beside the framework's JSON parser, which the
// theme file and the per-user settings file go through: the check must read what the parser
// reads (the same characters, the same brackets, quotes and keys), and the parser itself must
// stay within a depth and read numbers without overflow, whatever it is handed.

#include "TestHelpers.h"
#include "support/DocumentMutations.h"
#include "support/HostileDocuments.h"

#include "core/DocumentLimits.h"
#include "core/SettingsManager.h"
#include "gui/kit/ThemeManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <limits>
#include <pthread.h>
#include <string>
#include <vector>

namespace Limits = qs::core::DocumentLimits;

namespace
{
bool checkAccepts (const std::string& bytes)
{
    return Limits::jsonNestingWithin (bytes.data(), bytes.size());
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
