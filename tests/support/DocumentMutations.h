#pragma once

// Seeded mutations of a real document, for sweeps that run a document check beside the parser it
// guards: bytes flipped, markup characters and tokens put in, UTF-8 fragments (overlong forms of
// ASCII, surrogate halves, sequences cut off) put in, slices taken out or copied elsewhere, the
// end cut off. The same seed gives the same documents on every machine.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace testsupport
{

/** Byte sequences a UTF-8 decoder may read otherwise than a check does. Overlong forms of the
    characters that are markup to XML or JSON ('<' in two, three and four bytes, '>', '/', '&',
    '[', '{', ':', '"', '\\'), a surrogate half, a character above U+10FFFF, a lone continuation
    byte, sequences cut off, and well-formed characters of two, three and four bytes. */
inline const std::vector<std::string>& utf8Fragments()
{
    static const std::vector<std::string> fragments {
        "\xc0\xbc", "\xe0\x80\xbc", "\xf0\x80\x80\xbc", "\xc0\xbe", "\xc0\xaf", "\xc0\xa6", "\xc1\x9b", "\xc1\xbb",
        "\xc0\xba", "\xc0\xa2", "\xc1\x9c", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\x80", "\xe2\x82", "\xf0\x9d\x84",
        "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9d\x84\x9e", std::string (1, '\0'),
    };
    return fragments;
}

/** Characters and tokens that are markup to XML or JSON. */
inline const std::vector<std::string>& markupTokens()
{
    static const std::vector<std::string> tokens {
        "<", ">", "\"", "'", "=", "&", ";", "/", "!", "?", "[", "]", "-", "{", "}", ":", ",", "\\", " ",
        "<?", "?>", "<?\?>", "<!--", "-->", "<![CDATA[", "]]>", "</", "/>", "&#", "&amp;", "&#x3c;", "<a>", "<a/>",
        "-]", "-}", "-\"", "1e99999", "99999999999999999999",
    };
    return tokens;
}

/** Mutated copies of one document, one call at a time. */
class DocumentMutator
{
public:
    DocumentMutator (std::string original, std::uint32_t seed) : document (std::move (original)), random (seed) {}

    /** The document with one to four mutations applied. */
    std::string next()
    {
        auto text = document;
        const auto count = pick (4) + 1;

        for (std::size_t n = 0; n < count; ++n)
            mutate (text);

        return text;
    }

private:
    std::size_t pick (std::size_t below) { return below == 0 ? 0 : std::uniform_int_distribution<std::size_t> (0, below - 1) (random); }

    template <typename List>
    const std::string& anyOf (const List& list) { return list[pick (list.size())]; }

    void mutate (std::string& text)
    {
        const auto at = pick (text.size() + 1);

        switch (pick (7))
        {
            case 0:
                if (at < text.size())
                    text[at] = (char) (text[at] ^ (char) (1u << pick (8)));
                break;
            case 1:
                if (at < text.size())
                    text[at] = (char) pick (256);
                break;
            case 2: text.insert (at, anyOf (markupTokens())); break;
            case 3: text.insert (at, anyOf (utf8Fragments())); break;
            case 4: text.erase (at, pick (16) + 1); break;
            case 5:
            {
                // A slice copied elsewhere: elements, attributes and keys repeated or moved into
                // one another.
                const auto from = pick (text.size() + 1);
                const auto slice = text.substr (from, pick (64) + 1);
                text.insert (pick (text.size() + 1), slice);
                break;
            }
            default: text.resize (at); break;
        }
    }

    std::string document;
    std::mt19937 random;
};

} // namespace testsupport
