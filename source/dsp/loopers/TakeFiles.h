#pragma once

#include "dsp/loopers/AudioFileLoader.h"
#include "dsp/loopers/TakePool.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <vector>

namespace qs::dsp
{

/** Writes a 24-bit WAV of `numSamples` frames, asking `fill` for one slice at a time (the slice
    arrives cleared; `start` is its first frame). The file appears only complete: it is written
    as every save is (`core::SafeFileWriter::replaceWith`), next to the target and moved over it
    once every byte is on disk, so a failure (full disk, unwritable folder) leaves any old file
    as it was and describes itself in `error`. A file the user may not write is not written
    (`core::SafeFileWriter::isReadOnly`), nor is one of several names (hard links), a folder, a
    device, a pipe or a socket; a link stays a link, the file it leads to taking the recording.
    The file written over keeps its mode, its owner and group where they may be set, its access
    control list and user attributes (`core::SafeFileWriter::moveOver`). The folder must be
    there. Message thread. */
bool writeWavInSlices (const juce::File& file, double sampleRate, int numChannels, int numSamples,
                       const std::function<void (juce::AudioBuffer<float>& slice, int start)>& fill, juce::String& error);

/** Per column the smallest and largest sample of channel 0 over `total` samples, of which only the
    first `loaded` are read (columns beyond them stay 0). */
void computeTakePeaks (const TakeBuffer* take, int total, int loaded, int numColumns, std::vector<float>& peakMin,
                       std::vector<float>& peakMax);

/** Starts loading `file` into a take of `takes` that nobody reads and leaves it in `pendingLoad` for
    the audio thread to adopt; a take still waiting there (a file picked before the audio thread took
    the previous one) is handed back. Only when no other take is free is the waiting one loaded
    into. False with `error` set when every take is in use or the file cannot be read: then the
    current take, the one waiting and a load still filling either stay as they were. A file longer
    than `maxSamples` loads cut, with `error` saying so. `beforeHandOver` runs once the file is
    taken, before the audio thread can see its take: what the owner changes for the new material
    (and only for it). Message thread. */
template <typename Pool>
bool loadIntoFreeTake (Pool& takes, std::atomic<int>& pendingLoad, AudioFileLoader& loader, const juce::File& file,
                       int maxSamples, std::atomic<bool>& peaksDirty, juce::String& error,
                       const std::function<void()>& beforeHandOver = {})
{
    int take = takes.claimForLoading (loader);
    const bool reusingWaiting = take < 0;
    if (reusingWaiting)
        take = pendingLoad.exchange (-1);

    if (take < 0)
    {
        error = "Busy; try again";
        return false;
    }

    if (! loader.startLoad (file, takes[take], maxSamples, 44100, [&peaksDirty] { peaksDirty.store (true); }))
    {
        // A refused file leaves the take it was offered untouched: the waiting one goes on waiting.
        if (reusingWaiting)
            pendingLoad.store (take);
        else
            takes.unclaim (take);
        error = loader.describeLastLoad (file);
        return false;
    }

    // A file cut at the limit loads, and says so.
    if (auto note = loader.describeLastLoad (file); note.isNotEmpty())
        error = note;

    if (beforeHandOver)
        beforeHandOver();

    // A take that waited and was never played is emptied later, like any replaced take.
    if (const int replaced = pendingLoad.exchange (take); replaced >= 0)
        takes.release (replaced);
    peaksDirty.store (true);
    return true;
}

} // namespace qs::dsp
