// Every control of the widget kit in its states, painted at UI scales 1.0 and 2.0: each shows
// something besides the background.

#include "support/WidgetGallery.h"

#include <gtest/gtest.h>

TEST (WidgetGallery, EveryControlInItsStatesAtTwoScales)
{
    for (float scale : { 1.0f, 2.0f })
    {
        std::vector<std::pair<juce::Rectangle<int>, juce::String>> cells;
        const auto image = testsupport::widgetgallery::paintWidgetGallery (scale, cells);
        ASSERT_TRUE (image.isValid());

        // Every cell shows something besides the background.
        const auto background = qsCustomLookAndFeel().backgroundColour;
        for (const auto& [bounds, caption] : cells)
        {
            bool drawn = false;
            for (int y = bounds.getY(); y < bounds.getBottom() && ! drawn; ++y)
                for (int x = bounds.getX(); x < bounds.getRight() && ! drawn; ++x)
                    drawn = image.getPixelAt (x, y) != background;
            EXPECT_TRUE (drawn) << caption << " at " << scale;
        }
    }
}
