#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <optional>

namespace qs::gui
{

/** Geometry of the editor: the canvas is laid out at 1400 × 930 and scaled by one factor. */
struct EditorLayout
{
    static constexpr int baseWidth = 1400;
    static constexpr int baseHeight = 930;
    static constexpr float minScale = 0.5f;
    static constexpr float maxScale = 2.0f;
    static constexpr double aspectRatio = 1400.0 / 930.0;

    /** int(v × s): a size at scale 1.0 taken to scale s. A tiny bias keeps products that are
        whole in decimal (930 × 0.9 = 837) from falling just below in float arithmetic. */
    static int scaled (float v, float s) noexcept { return (int) (v * s + 0.001f); }

    /** The scale a new window opens at: a stored scale (above 0), else the settings' fixed
        choice (above 0), else the largest of 100 … 55 % at which the whole window (the editor
        plus `chrome`, what a window around it adds: title bar, notice bar, borders) fits the
        primary display's user area (50 % when none does), else, without a display, 100 %. */
    static float chooseDefaultScale (float storedScale, float settingsScale, std::optional<juce::Rectangle<int>> primaryUserArea,
                                     juce::Point<int> chrome = {});

    /** What the standalone program's window adds around the editor before it exists to measure:
        the title bar, the muted-input notice and the borders. */
    static constexpr juce::Point<int> standaloneChrome { 8, 64 };

    /** `wanted`, or the largest scale below it at which a window of the editor plus `chrome`
        fits `area` (never below 0.5). */
    static float largestScaleThatFits (float wanted, juce::Rectangle<int> area, juce::Point<int> chrome) noexcept;

    /** Where a window of `window`'s size goes so that it lies inside `area`: moved as little as
        possible, its top-left corner kept inside when it is larger. */
    static juce::Rectangle<int> keptInside (juce::Rectangle<int> window, juce::Rectangle<int> area) noexcept;

    /** The scale that fits a window of the given size: min(w / 1400, h / 930). */
    static float scaleForSize (int width, int height) noexcept;

    /** A scale from outside (host state, settings, a size) brought into 0.5 … 2.0; a value that
        is not a finite number gives `fallback`. */
    static float sanitiseScale (float scale, float fallback) noexcept;

    /** Every direct child's place at window size w × h and scale s. */
    static EditorLayout compute (int w, int h, float s);

    juce::Rectangle<int> header, viewport, bottom, prevSlot, nextSlot;
    std::array<juce::Rectangle<int>, 3> tabLabels;
    std::array<juce::Rectangle<int>, 6> slots;
    juce::Point<int> pageSize;
};

} // namespace qs::gui
