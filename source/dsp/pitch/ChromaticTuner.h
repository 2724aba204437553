#pragma once

#include "dsp/pitch/TunerResult.h"

/** Turns a detected frequency and its confidence into note name, octave and cents against
    equal temperament with A4 = 440 Hz. Frequencies outside 20..5000 Hz and confidences below 0.1
    give a not-valid result. */
class ChromaticTuner
{
public:
    static const char* const noteNames[12];

    /** Plain-data analysis; builds no string, so any thread may call it. */
    TunerReading analyse (float frequency, float confidence) const noexcept;

    TunerResult processFrequency (float frequency, float confidence) const;

    static TunerResult toResult (const TunerReading& reading);

    /** The nearest MIDI note, halfway cases to the even one. */
    float frequencyToMidiNote (float frequency) const noexcept;
    juce::String getNoteNameFromMidi (int note) const;
    int getOctaveFromMidi (int note) const noexcept;
    float calculateCentDeviation (float frequency, float noteFrequency) const noexcept;

    static int noteIndexFromMidi (int note) noexcept { return ((note % 12) + 12) % 12; }

    const float referencePitch = 440.0f;
};
