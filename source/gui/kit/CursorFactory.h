#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qs
{

/** Mouse cursors drawn from SVG text, and the two cursors the whole program shares (made on
    first use, kept until exit). Message thread. */
class CursorFactory
{
public:
    /** A cursor of cursorSize × cursorSize pixels from svgSize bytes of SVG text (need not be
        terminated). Black in the drawing becomes fillColour; when outlineColour differs, a
        one-pixel outline in it surrounds the opaque pixels. Unreadable or sizeless SVG gives the
        crosshair cursor. */
    static juce::MouseCursor createFromSvg (const char* svgData, size_t svgSize, int cursorSize, int hotspotX, int hotspotY,
                                            juce::Colour fillColour, juce::Colour outlineColour);

    /** The image createFromSvg makes its cursor from; invalid where it falls back to the crosshair. */
    static juce::Image renderSvg (const char* svgData, size_t svgSize, int cursorSize, juce::Colour fillColour,
                                  juce::Colour outlineColour);

    /** Knobs and two-value knobs. */
    static juce::MouseCursor pinchCursor();

    /** Curve and EQ drawing editors. */
    static const juce::MouseCursor& penCursor();
};

} // namespace qs
