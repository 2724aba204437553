#pragma once

// Audio files written for load and save tests, in a temporary folder removed with the object.

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

namespace testaudio
{

struct TempFolder
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getChildFile ("tolvesca2-audio-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));

    TempFolder() { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }

    juce::File operator[] (const juce::String& name) const { return dir.getChildFile (name); }
};

/** Sample i of channel c of the test files: a ramp that differs per channel. */
inline float testSample (int channel, int i) { return (float) ((i % 1000) - 500) / 1000.0f * (channel == 0 ? 1.0f : -0.5f); }

/** Writes a 24-bit WAV of `numSamples` per channel whose samples are `sample (channel, i)`. */
inline bool writeWav (const juce::File& file, int numChannels, int numSamples, double rate = 48000.0,
                      std::function<float (int, int)> sample = testSample)
{
    file.deleteFile();
    juce::AudioBuffer<float> buffer (numChannels, juce::jmax (1, numSamples));
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, sample (c, i));

    std::unique_ptr<juce::OutputStream> out = file.createOutputStream();
    if (out == nullptr)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), rate, (unsigned) numChannels, 24, {}, 0));
    if (writer == nullptr)
        return false;
    out.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, numSamples);
}

} // namespace testaudio
