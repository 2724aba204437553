#pragma once

// The picture writers of tolvesca2_shots (ShotsMain.cpp runs them): each is a GoogleTest case in a
// suite named after its area ("KitShots", "PanelShots", "PageShots"), so the set-up shared with the
// tests (tests/support) can be used as it stands, and writes its pictures with shoot().

#include <juce_graphics/juce_graphics.h>

namespace shots
{
/** The UI scales most pictures are made at. */
constexpr float scales[] = { 0.5f, 1.0f, 2.0f };

/** How a file name gives a scale: "0.5", "1.0", "2.0". */
inline juce::String scaleName (float scale) { return juce::String (scale, 1); }

/** Writes `image` as `<folder>/<name>.png` (the folder the program was given); a picture that
    cannot be written fails its writer. */
void shoot (const juce::Image& image, const juce::String& name);
} // namespace shots
