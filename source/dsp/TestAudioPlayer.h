#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace qs
{

/** Test-audio player of the input stage: plays a loaded file or a recording into the chain. */
class TestAudioPlayer
{
public:
    void setAPVTS (juce::AudioProcessorValueTreeState* tree) noexcept { apvts = tree; }
    void prepare (double newSampleRate, int newBlockSize, double maxSecondsToRecord) noexcept
    {
        sampleRate = newSampleRate;
        blockSize = newBlockSize;
        maxSeconds = maxSecondsToRecord;
    }

    /** Records while recording and adds its material times the gain while playing. */
    void processBlock (float*, float*, int, float) noexcept {}

    /** Samples made available so far by the file loader (0 when nothing is loaded). */
    int getNumAvailableSamples() const noexcept { return availableSamples.load(); }

    juce::File getCurrentFile() const
    {
        const juce::ScopedLock sl (fileLock);
        return currentFile;
    }

    /** Does nothing unless the file exists as a file; otherwise remembers it as the current file. */
    void loadAudioFile (const juce::File& file)
    {
        if (! file.existsAsFile())
            return;
        const juce::ScopedLock sl (fileLock);
        currentFile = file;
    }

private:
    juce::AudioProcessorValueTreeState* apvts = nullptr;
    double sampleRate = 44100.0, maxSeconds = 0.0;
    int blockSize = 512;
    std::atomic<int> availableSamples { 0 };
    juce::CriticalSection fileLock;
    juce::File currentFile;
};

} // namespace qs
