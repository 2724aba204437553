#pragma once

#include <juce_core/juce_core.h>

/** One analysis of the chromatic tuner. */
struct TunerResult
{
    juce::String noteName;
    int octave = 0;
    float cents = 0.0f;
    float frequency = 0.0f;
    float confidence = 0.0f;
    bool valid = false;
};
