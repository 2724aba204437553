#pragma once

#include <juce_core/juce_core.h>

namespace qs::TempoSyncConstants
{

/** Number of note values in the table. */
inline constexpr int numNoteValues = 16;

/** Index of the quarter note, the default note value of modulation and of the global rate. */
inline constexpr int defaultNoteValueIndex = 7;

/** LFO cycles per beat (quarter note), longest note first. The dotted and triplet values are
    these decimals, not exact thirds: at 120 BPM "1/2D" runs at 0.666 Hz. */
inline constexpr float noteMultipliers[numNoteValues] = {
    0.0625f, // 4/1
    0.125f,  // 2/1
    0.25f,   // 1/1
    0.333f,  // 1/2D
    0.5f,    // 1/2
    0.667f,  // 1/4D
    0.75f,   // 1/2T
    1.0f,    // 1/4
    1.333f,  // 1/8D
    1.5f,    // 1/4T
    2.0f,    // 1/8
    2.667f,  // 1/16D
    3.0f,    // 1/8T
    4.0f,    // 1/16
    6.0f,    // 1/16T
    8.0f     // 1/32
};

/** The index limited to the table. */
inline constexpr int clampNoteValueIndex (int index) noexcept
{
    return index < 0 ? 0 : (index >= numNoteValues ? numNoteValues - 1 : index);
}

/** The names of the note values, in the order of noteMultipliers. One array for the whole process. */
inline const juce::StringArray& getNoteValueNames()
{
    static const juce::StringArray names { "4/1", "2/1",  "1/1", "1/2D",  "1/2", "1/4D", "1/2T",  "1/4",
                                           "1/8D", "1/4T", "1/8", "1/16D", "1/8T", "1/16", "1/16T", "1/32" };
    return names;
}

/** A note value as a rate in Hz: multiplier × BPM / 60 (the beat rate in double precision). */
inline float noteRateHz (int index, double bpm) noexcept
{
    return (float) ((double) noteMultipliers[clampNoteValueIndex (index)] * (bpm / 60.0));
}

} // namespace qs::TempoSyncConstants
