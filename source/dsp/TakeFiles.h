#pragma once

#include "TakeBuffer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <vector>

namespace qs::dsp
{

/** Writes a 24-bit WAV of `numSamples` frames, asking `fill` for one slice at a time (the slice
    arrives cleared; `start` is its first frame). The file appears only complete: it is written next
    to the target and moved over it, so a failure (full disk, unwritable folder) leaves any old file
    as it was and describes itself in `error`. Message thread. */
bool writeWavInSlices (const juce::File& file, double sampleRate, int numChannels, int numSamples,
                       const std::function<void (juce::AudioBuffer<float>& slice, int start)>& fill, juce::String& error);

/** Per column the smallest and largest sample of channel 0 over `total` samples, of which only the
    first `loaded` are read (columns beyond them stay 0). */
void computeTakePeaks (const TakeBuffer* take, int total, int loaded, int numColumns, std::vector<float>& peakMin,
                       std::vector<float>& peakMax);

} // namespace qs::dsp
