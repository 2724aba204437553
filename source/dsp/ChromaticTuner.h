/*
 * Maps a frequency to the nearest equal-tempered note relative to an adjustable reference pitch.
 */
#pragma once

#include "TunerResult.h"

#include <cmath>

/** Turns a detected frequency into note name, octave and cents. */
class ChromaticTuner
{
public:
    TunerResult processFrequency (float frequencyHz, float confidence) const
    {
        TunerResult result;

        /* Rejected input returns the default-constructed result, without valid being set here. */
        if (frequencyHz < 20.0f || frequencyHz > 5000.0f || confidence < 0.1f)
            return result;

        static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
        /* 450 Hz at reference 440 gives 69.39: nearest 69, A, octave 4, about +39 cents. */
        const float midi = 69.0f + 12.0f * std::log2 (frequencyHz / referencePitch);
        const int nearest = (int) std::lround (midi);
        /* The second modulo keeps the index in 0..11 for negative note numbers. */
        result.noteName = names[((nearest % 12) + 12) % 12];
        result.octave = nearest / 12 - 1;
        result.cents = (midi - (float) nearest) * 100.0f;
        result.frequency = frequencyHz;
        result.confidence = confidence;
        result.valid = true;
        return result;
    }

    float referencePitch = 440.0f;
};
