// The randomisation strip, its bar and the two-value knobs in their states, painted at UI scale
// 1.0 and 2.0: the bar takes the theme's colours, or its own without a look-and-feel.

#include "support/KitbGallery.h"

#include <gtest/gtest.h>

TEST (KitbGallery, StripAndTwoValueKnobsAtTwoScales)
{
    for (float scale : { 1.0f, 2.0f })
    {
        const auto image = testsupport::paintKitbGallery (scale);
        qsCustomLookAndFeel lf;

        // The bar's background in the theme's button-track colour, its own grey without one.
        EXPECT_EQ (image.getPixelAt ((int) (30 * scale), (int) (15 * scale)).getARGB(), lf.buttonTrackColour.getARGB());
        EXPECT_EQ (image.getPixelAt ((int) (262 * scale), (int) (14 * scale)).getARGB(), juce::Colour (66, 66, 66).getARGB());
    }
}
