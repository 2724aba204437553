#pragma once

// Looking at painted images: a hash of all their pixels, to see that a picture changed, and where
// a test-chosen colour shows, to measure text that a test paints in a colour nothing else uses.

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace testhelpers
{
/** A 64-bit FNV-1a hash of every pixel's ARGB value, row by row. */
inline uint64_t pixelHash (const juce::Image& image)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < data.height; ++y)
        for (int x = 0; x < data.width; ++x)
            h = (h ^ data.getPixelColour (x, y).getARGB()) * 1099511628211ull;
    return h;
}

/** The bounding box of the pixels in `area` (clipped to the image) where pure red covers at
    least about 40 % of the pixel: red over an opaque grey background, or red with that much
    alpha over a transparent one. Empty when there are none. */
inline juce::Rectangle<int> redInkBounds (const juce::Image& image, juce::Rectangle<int> area)
{
    area = area.getIntersection (image.getBounds());
    int left = area.getRight(), top = area.getBottom(), right = area.getX(), bottom = area.getY();
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = data.getPixelColour (x, y);
            if (c.getAlpha() < 100 || (int) c.getRed() - std::max ((int) c.getGreen(), (int) c.getBlue()) < 100)
                continue;
            left = std::min (left, x);
            top = std::min (top, y);
            right = std::max (right, x + 1);
            bottom = std::max (bottom, y + 1);
        }
    return right > left ? juce::Rectangle<int> (left, top, right - left, bottom - top) : juce::Rectangle<int> {};
}

/** Whether a size measured at `scale` is about `scale` times the size measured at 1.0 (a pixel
    of rounding, and 15 % for the font's hinting at small sizes). */
inline bool scalesWith (int measured, int atOne, float scale)
{
    const float expected = scale * (float) atOne;
    return std::abs ((float) measured - expected) <= 1.0f + 0.15f * expected;
}
} // namespace testhelpers
