/*
 * Maps a frequency to the nearest equal-tempered note and its error in cents. The work is split in
 * two: analyse fills a plain reading with a note index, and toResult later turns that index into a
 * name. processFrequency chains both.
 */
#include "dsp/pitch/ChromaticTuner.h"

#include <cmath>

const char* const ChromaticTuner::noteNames[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

float ChromaticTuner::frequencyToMidiNote (float frequency) const noexcept
{
    // std::nearbyint rounds in the current mode, which is to nearest with ties to even.
    return std::nearbyint (12.0f * std::log2 (frequency / referencePitch) + 69.0f);
}

juce::String ChromaticTuner::getNoteNameFromMidi (int note) const
{
    return noteNames[noteIndexFromMidi (note)];
}

int ChromaticTuner::getOctaveFromMidi (int note) const noexcept
{
    // Note 69 gives 69 / 12 - 1 = 4, so A4 lies in octave 4.
    return note / 12 - 1;
}

float ChromaticTuner::calculateCentDeviation (float frequency, float noteFrequency) const noexcept
{
    return 1200.0f * std::log2 (frequency / noteFrequency);
}

TunerReading ChromaticTuner::analyse (float frequency, float confidence) const noexcept
{
    TunerReading reading;

    // The negated tests also turn NaN away.
    if (! (frequency >= 20.0f && frequency <= 5000.0f && confidence >= 0.1f))
        return reading;

    // The value is already whole, so the cast loses nothing; the accepted frequencies give notes
    // 15 to 111.
    const int note = (int) frequencyToMidiNote (frequency);
    reading.valid = true;
    reading.frequency = frequency;
    reading.confidence = confidence;
    reading.noteIndex = noteIndexFromMidi (note);
    reading.octave = getOctaveFromMidi (note);
    // Measured from the rounded note's own pitch: 450 Hz gives note 69, 440 Hz and about +38.9
    // cents.
    reading.cents = calculateCentDeviation (frequency, std::pow (2.0f, (float) (note - 69) / 12.0f) * referencePitch);
    return reading;
}

TunerResult ChromaticTuner::toResult (const TunerReading& reading)
{
    TunerResult result;
    // The index check keeps the table read in bounds for readings built elsewhere.
    if (! reading.valid || reading.noteIndex < 0 || reading.noteIndex > 11)
        return result;

    result.noteName = noteNames[reading.noteIndex];
    result.octave = reading.octave;
    result.cents = reading.cents;
    result.frequency = reading.frequency;
    result.confidence = reading.confidence;
    result.valid = true;
    return result;
}

TunerResult ChromaticTuner::processFrequency (float frequency, float confidence) const
{
    return toResult (analyse (frequency, confidence));
}
