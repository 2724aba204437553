#pragma once

#include <juce_core/juce_core.h>

/** One analysis of the chromatic tuner, as the tuner display shows it. */
struct TunerResult
{
    juce::String noteName;
    int octave = 0;
    float cents = 0.0f;
    float frequency = 0.0f;
    float confidence = 0.0f;
    bool valid = false;
};

/** The same analysis as plain data, for crossing threads: the note is an index 0..11 into the
    tuner's note names (-1 when not valid). */
struct TunerReading
{
    int noteIndex = -1;
    int octave = 0;
    float cents = 0.0f;
    float frequency = 0.0f;
    float confidence = 0.0f;
    bool valid = false;
};
