#pragma once

// A tuner display painted at a scale showing a reading, for the display's tests and its pictures.

#include "gui/features/TunerComponent.h"
#include "gui/kit/qsCustomLookAndFeel.h"

namespace testsupport::tuner
{
inline TunerResult reading (float cents, float frequency = 440.0f, const juce::String& note = "A", int octave = 4)
{
    TunerResult r;
    r.noteName = note;
    r.octave = octave;
    r.cents = cents;
    r.frequency = frequency;
    r.confidence = 0.9f;
    r.valid = true;
    return r;
}

/** A 600 × 400 display at scale 1 showing `cents` as its displayed deviation, painted. */
struct Painted
{
    explicit Painted (const TunerResult& shown, float scale = 1.0f)
    {
        lookAndFeel.setUIScale (scale);
        tuner.setSize ((int) (600 * scale), (int) (400 * scale));
        tuner.displayedResult = shown;
        juce::Graphics g (image);
        tuner.paint (g);
    }

    qsCustomLookAndFeel lookAndFeel;
    qs::gui::TunerComponent tuner { lookAndFeel };
    juce::Image image { juce::Image::ARGB, 1200, 800, true };
    qs::gui::TunerComponent::Rows rows = qs::gui::TunerComponent::layoutRows ({ 0, 0, 600, 400 }, 1.0f);
};
} // namespace testsupport::tuner
