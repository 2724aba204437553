#pragma once

#include <juce_core/juce_core.h>

namespace qs
{

/** The depth of the samples a WAV's or an AIFF's header states. The framework's readers open no
    file of samples wider than 32 bits (nor AIFF-C's 64-bit floating point), so a refusal reads
    the header itself to say why. */
struct StatedSampleDepth
{
    int bits = 0; // 0 when the file is no WAV or AIFF, or its format is not found
    bool floatingPoint = false;

    /** What the format chunk of a WAV (RIFF or RF64) or the COMM chunk of an AIFF or AIFF-C
        states, looked for among the first chunks of the file. Any thread but the audio thread. */
    static StatedSampleDepth of (const juce::File& file);
};

} // namespace qs
