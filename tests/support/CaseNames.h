#pragma once

// Names for the cases of parameterised suites, so that GoogleTest and ctest list a case as
// "Table/LimiterStep.GainFallsWith.../48000Hz_attack0p5ms_level1_makeup0" rather than as its raw
// bytes. GoogleTest takes letters, digits and '_' only: a number's point becomes 'p' and its sign
// "Minus".

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

namespace casenames
{
/** 48000 → "48000", 0.25 → "0p25", -6 → "Minus6", 1e300 → "1e300" (six significant digits). */
inline std::string number (double value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%g", value);
    std::string out;
    for (const char* c = text; *c != 0; ++c)
    {
        if (*c == '-')
            out += "Minus";
        else if (*c == '.')
            out += 'p';
        else if (*c != '+')
            out += *c;
    }
    return out;
}

/** A description in camel case: "free rate" → "FreeRate", "global below 0.001" → "GlobalBelow0p001". */
inline std::string words (std::string_view text)
{
    std::string out;
    bool wordStarts = true;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const auto c = (unsigned char) text[i];
        const bool pointInNumber = c == '.' && i > 0 && i + 1 < text.size() && std::isdigit ((unsigned char) text[i - 1])
                                   && std::isdigit ((unsigned char) text[i + 1]);
        if (pointInNumber)
            out += 'p';
        else if (std::isalnum (c))
            out += wordStarts ? (char) std::toupper (c) : (char) c;
        wordStarts = ! std::isalnum (c) && ! pointInNumber;
    }
    return out;
}

/** "Mono" or "Stereo". */
inline std::string channels (bool stereo)
{
    return stereo ? "Stereo" : "Mono";
}

/** For cases that carry a description in a `name` field. */
struct ByName
{
    template <typename Case>
    std::string operator() (const ::testing::TestParamInfo<Case>& info) const
    {
        return words (info.param.name);
    }
};
} // namespace casenames
