/*
 * Pure geometry: the functions choose or limit a scale, place a window, and turn the 1400 × 930
 * canvas into pixel rectangles, each from its arguments alone. In `compute`, sizes are scaled and
 * cut one by one and positions are sums of the results, so dependent edges agree to the pixel.
 */
#include "EditorLayout.h"

#include <cmath>

namespace qs::gui
{

float EditorLayout::chooseDefaultScale (float storedScale, float settingsScale, std::optional<juce::Rectangle<int>> primaryUserArea,
                                        juce::Point<int> chrome)
{
    if (storedScale > 0.0f)
        return storedScale;

    if (settingsScale > 0.0f)
        return settingsScale;

    if (! primaryUserArea.has_value())
        return 1.0f;

    // With an area of 1366 × 728 and chrome of 8 × 64, 75 % needs 697 + 64 = 761 pixels of height
    // and fails, 70 % needs 651 + 64 = 715 and fits, so 0.7 is returned.
    for (int percent = 100; percent >= 55; percent -= 5)
        if (primaryUserArea->getWidth() >= 14 * percent + chrome.x && primaryUserArea->getHeight() >= baseHeight * percent / 100 + chrome.y)
            return (float) percent / 100.0f;

    return minScale;
}

float EditorLayout::largestScaleThatFits (float wanted, juce::Rectangle<int> area, juce::Point<int> chrome) noexcept
{
    const auto fits = [&] (float s) {
        return scaled ((float) baseWidth, s) + chrome.x <= area.getWidth() && scaled ((float) baseHeight, s) + chrome.y <= area.getHeight();
    };

    if (fits (wanted))
        return wanted;

    // Whole percent steps downwards: the first that fits is the largest.
    for (int percent = (int) std::floor (wanted * 100.0f); percent > (int) (minScale * 100.0f); --percent)
        if (fits ((float) percent / 100.0f))
            return (float) percent / 100.0f;

    return minScale;
}

juce::Rectangle<int> EditorLayout::keptInside (juce::Rectangle<int> window, juce::Rectangle<int> area) noexcept
{
    // The inner jmax keeps the upper limit from falling below the lower one when the window is
    // wider than the area; x is then pinned to the left edge.
    const int x = juce::jlimit (area.getX(), juce::jmax (area.getX(), area.getRight() - window.getWidth()), window.getX());
    const int y = juce::jlimit (area.getY(), juce::jmax (area.getY(), area.getBottom() - window.getHeight()), window.getY());
    return window.withPosition (x, y);
}

float EditorLayout::scaleForSize (int width, int height) noexcept
{
    return juce::jmin ((float) height / (float) baseHeight, (float) width / (float) baseWidth);
}

float EditorLayout::sanitiseScale (float scale, float fallback) noexcept
{
    return std::isfinite (scale) ? juce::jlimit (minScale, maxScale, scale) : fallback;
}

EditorLayout EditorLayout::compute (int w, int h, float s)
{
    const auto k = [s] (float v) { return scaled (v, s); };
    EditorLayout layout;

    const int T = k (70) + k (30);
    const int G = k (2);
    const int labelY = T - k (24) + 1;

    layout.header = { 0, 0, w, k (70) };

    for (int i = 0; i < 3; ++i)
        layout.tabLabels[(size_t) i] = { k (10) + i * k (100) - i, labelY, k (100), k (24) };

    // Worked back from the right edge: at w = 1400 and scale 1 the row starts at 1146 and the last
    // button ends at 1390, 10 short of the edge.
    const int x0 = w - k (10) - 2 * k (25) - 7 * G - 6 * k (30);
    const int buttonY = labelY - G;
    layout.prevSlot = { x0, buttonY, k (25), k (24) };

    for (int i = 0; i < 6; ++i)
        layout.slots[(size_t) i] = { x0 + k (25) + G + i * (k (30) + G), buttonY, k (30), k (24) };

    layout.nextSlot = { x0 + k (25) + G + 6 * (k (30) + G), buttonY, k (25), k (24) };
    layout.bottom = { 0, h - k (250), w, k (250) };
    // At scale 1 and height 930 this leaves 580, exactly the page height.
    layout.viewport = { 0, T, w, h - k (250) - T };
    layout.pageSize = { w, k (580) };
    return layout;
}

} // namespace qs::gui
