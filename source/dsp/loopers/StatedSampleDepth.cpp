#include "dsp/loopers/StatedSampleDepth.h"

#include <cstring>

namespace qs
{

namespace
{
// Real files put their format among their first few chunks (after JUNK, bext, iXML and the like);
// the walk stops there, whatever a damaged file of many small chunks holds.
constexpr int chunksLookedAt = 64;

bool isId (const char (&id)[4], const char* name) { return std::memcmp (id, name, 4) == 0; }
} // namespace

StatedSampleDepth StatedSampleDepth::of (const juce::File& file)
{
    juce::FileInputStream fileStream (file);
    if (! fileStream.openedOk())
        return {};
    juce::BufferedInputStream in (fileStream, 4096);

    char id[4] = {}, kind[4] = {};
    if (in.read (id, 4) != 4)
        return {};
    const bool riff = isId (id, "RIFF") || isId (id, "RF64"), aiff = isId (id, "FORM");
    in.skipNextBytes (4);
    if (in.read (kind, 4) != 4 || ! ((riff && isId (kind, "WAVE")) || (aiff && (isId (kind, "AIFF") || isId (kind, "AIFC")))))
        return {};

    for (int chunk = 0; chunk < chunksLookedAt && in.read (id, 4) == 4; ++chunk)
    {
        const auto size = (juce::uint32) (riff ? in.readInt() : in.readIntBigEndian());
        const auto bodyStart = in.getPosition();

        if (riff && isId (id, "fmt "))
        {
            // Format tag, channels, rate, bytes a second, frame size, bits; an extensible
            // format's sub-format (its first two bytes the tag) after 8 more bytes.
            const auto tag = (juce::uint16) in.readShort();
            in.skipNextBytes (12);
            StatedSampleDepth depth { (juce::uint16) in.readShort(), tag == 3 };
            if (tag == 0xfffe && size >= 40)
            {
                in.skipNextBytes (8);
                depth.floatingPoint = (juce::uint16) in.readShort() == 3;
            }
            return depth;
        }

        if (aiff && isId (id, "COMM"))
        {
            // Channels, frames, bits, the 10-byte rate, then AIFF-C's compression type.
            in.skipNextBytes (6);
            StatedSampleDepth depth { (juce::uint16) in.readShortBigEndian(), false };
            if (size >= 22)
            {
                in.skipNextBytes (10);
                char type[4] = {};
                const bool read = in.read (type, 4) == 4, wide = read && (isId (type, "fl64") || isId (type, "FL64"));
                depth.floatingPoint = wide || (read && (isId (type, "fl32") || isId (type, "FL32")));
                if (wide)
                    depth.bits = 64;
            }
            return depth;
        }

        if (! in.setPosition (bodyStart + (juce::int64) size + (size & 1)))
            return {};
    }

    return {};
}

} // namespace qs
