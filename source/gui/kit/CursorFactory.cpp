#include "CursorFactory.h"

#include "BinaryData.h"

#include <cmath>

namespace qs
{

namespace
{
/** Width and height from a "viewBox" of four numbers, else from "width" and "height". */
juce::Point<float> drawingSize (const juce::XmlElement& svg)
{
    float w = 0.0f, h = 0.0f;
    const auto viewBox = svg.getStringAttribute ("viewBox");

    if (viewBox.isNotEmpty())
    {
        auto tokens = juce::StringArray::fromTokens (viewBox, " ,", {});
        tokens.removeEmptyStrings();
        if (tokens.size() > 3)
        {
            w = tokens[2].getFloatValue();
            h = tokens[3].getFloatValue();
        }
    }

    if (viewBox.isEmpty() || ! (w > 0.0f) || ! (h > 0.0f))
    {
        w = svg.getStringAttribute ("width", "0").getFloatValue();
        h = svg.getStringAttribute ("height", "0").getFloatValue();
    }

    return { w, h };
}

/** Paints outlineColour into every transparent pixel with an opaque neighbour to its left,
    right, top or bottom (the opaque pixels are found before any is painted). */
void addOutline (juce::Image& image, juce::Colour outlineColour)
{
    const int w = image.getWidth(), h = image.getHeight();
    std::vector<char> opaque ((size_t) (w * h));

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            opaque[(size_t) (y * w + x)] = image.getPixelAt (x, y).getAlpha() > 20;

    const auto marked = [&] (int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && opaque[(size_t) (y * w + x)] != 0; };

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (! marked (x, y) && (marked (x - 1, y) || marked (x + 1, y) || marked (x, y - 1) || marked (x, y + 1)))
                image.setPixelAt (x, y, outlineColour);
}
} // namespace

juce::Image CursorFactory::renderSvg (const char* svgData, size_t svgSize, int cursorSize, juce::Colour fillColour,
                                      juce::Colour outlineColour)
{
    if (svgData == nullptr || cursorSize <= 0)
        return {};

    const auto xml = juce::XmlDocument::parse (juce::String::fromUTF8 (svgData, (int) svgSize));
    if (xml == nullptr)
        return {};

    const auto size = drawingSize (*xml);
    if (! (size.x > 0.0f) || ! (size.y > 0.0f))
        return {};

    const float side = juce::jmax (size.x, size.y);
    auto drawable = juce::Drawable::createFromSVG (*xml);
    if (drawable == nullptr)
        return {};

    drawable->replaceColour (juce::Colours::black, fillColour);

    const int n = juce::jmax (1, (int) std::ceil (side));
    juce::Image image (juce::Image::ARGB, n, n, true);
    {
        juce::Graphics g (image);
        drawable->draw (g, 1.0f, juce::AffineTransform::translation ((side - size.x) * 0.5f, (side - size.y) * 0.5f));
    }

    auto scaledImage = image.rescaled (cursorSize, cursorSize, juce::Graphics::highResamplingQuality);

    if (fillColour != outlineColour)
        addOutline (scaledImage, outlineColour);

    return scaledImage;
}

juce::MouseCursor CursorFactory::createFromSvg (const char* svgData, size_t svgSize, int cursorSize, int hotspotX, int hotspotY,
                                                juce::Colour fillColour, juce::Colour outlineColour)
{
    const auto image = renderSvg (svgData, svgSize, cursorSize, fillColour, outlineColour);
    if (! image.isValid())
        return juce::MouseCursor::CrosshairCursor;

    return juce::MouseCursor (image, hotspotX, hotspotY);
}

namespace
{
/** The two shared cursors, made on first use; deleted with the framework's other singletons at
    shut-down, while the windowing system that owns the cursor handles still exists. */
struct SharedCursors : juce::DeletedAtShutdown
{
    SharedCursors()
        : pinch (CursorFactory::createFromSvg (BinaryData::pinch_svg, (size_t) BinaryData::pinch_svgSize, 42, 21, 21, juce::Colours::black,
                                               juce::Colours::black)),
          pen (CursorFactory::createFromSvg (BinaryData::pen_svg, (size_t) BinaryData::pen_svgSize, 38, 19, 19, juce::Colours::black,
                                             juce::Colours::black))
    {
    }

    ~SharedCursors() override { clearSingletonInstance(); }

    juce::MouseCursor pinch, pen;

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (SharedCursors)
};

JUCE_IMPLEMENT_SINGLETON (SharedCursors)

/** Singletons are deleted at shut-down in reverse order of creation. A cursor handle needs the
    windowing system when it is freed, so the windowing system must exist before the shared cursors
    do: a throwaway cursor creates it first (without windows, as in tests, nothing else has). */
SharedCursors& sharedCursors()
{
    if (SharedCursors::getInstanceWithoutCreating() == nullptr)
        juce::MouseCursor warmUp (juce::Image (juce::Image::ARGB, 1, 1, true), 0, 0);

    return *SharedCursors::getInstance();
}
} // namespace

juce::MouseCursor CursorFactory::pinchCursor()
{
    return sharedCursors().pinch;
}

const juce::MouseCursor& CursorFactory::penCursor()
{
    return sharedCursors().pen;
}

} // namespace qs
