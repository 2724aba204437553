#pragma once

namespace qs
{

/** Pitch detector over a window of samples; reports 0 Hz when no pitch was found. */
class YinPitchDetector
{
public:
    void prepare (double newSampleRate, int newBufferSize) noexcept
    {
        sampleRate = newSampleRate;
        bufferSize = newBufferSize;
    }

    float detectPitch (const float*, int) noexcept
    {
        confidence = 0.0f;
        return 0.0f;
    }

    float confidence = 0.0f;

private:
    double sampleRate = 44100.0;
    int bufferSize = 4096;
};

} // namespace qs
