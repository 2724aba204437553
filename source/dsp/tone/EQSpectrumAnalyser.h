#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cmath>

namespace qs::dsp
{

/** Pre and post spectra of an EQ: 2048-sample Hann-windowed frames without overlap, 1024 bins
    in dB (scale 2/2048, floor -200 dB), each frame smoothed 0.7 old + 0.3 new.

    The audio thread feeds frames and keeps its own smoothed spectra; a finished frame is
    published through a triple buffer, so neither side ever waits for the other: the reader
    always gets the newest complete spectrum. */
class EQSpectrumAnalyser
{
public:
    static constexpr int fftOrder = 11;
    static constexpr int frameSize = 1 << fftOrder;
    static constexpr int numBins = frameSize / 2;
    using Spectrum = std::array<float, numBins>;

    /** `windowDenominator` 2048 gives the periodic Hann window, 2047 the symmetric one. */
    explicit EQSpectrumAnalyser (int windowDenominator)
    {
        window[0] = 0.0f;
        for (int j = 1; j < frameSize; ++j)
            window[(size_t) j] = 0.5f * (1.0f - std::cos (2.0f * juce::MathConstants<float>::pi * (float) j / (float) windowDenominator));

        pre.clear();
        post.clear();
    }

    /** Frames to zero, spectra to -100 dB, indices to 0; the new-frame flags stay. Not during processing. */
    void reset() noexcept
    {
        pre.clear();
        post.clear();
    }

    void processPre (const float* samples, int numSamples) noexcept { feed (pre, samples, numSamples); }
    void processPost (const float* samples, int numSamples) noexcept { feed (post, samples, numSamples); }

    /** Reader side (one reader thread): the newest published spectrum. */
    void getPre (Spectrum& destination) const noexcept { pre.read (destination); }
    void getPost (Spectrum& destination) const noexcept { post.read (destination); }

    float getWindowValue (int j) const noexcept { return window[(size_t) j]; }
    int getIndexPre() const noexcept { return pre.index; }
    int getIndexPost() const noexcept { return post.index; }

    std::atomic<bool> newFrameDataPre { false }, newFrameDataPost { false };

private:
    struct Side
    {
        std::array<float, frameSize> frame {};
        int index = 0;
        Spectrum smoothed {};
        Spectrum published[3] {};
        int writeSlot = 0;
        mutable int readSlot = 2;
        mutable std::atomic<int> middleSlot { 1 };

        static constexpr int dirty = 4;

        void clear() noexcept
        {
            frame.fill (0.0f);
            index = 0;
            smoothed.fill (-100.0f);
            for (auto& p : published)
                p.fill (-100.0f);
            writeSlot = 0;
            readSlot = 2;
            middleSlot.store (1);
        }

        void publish() noexcept
        {
            published[(size_t) writeSlot] = smoothed;
            writeSlot = middleSlot.exchange (writeSlot | dirty, std::memory_order_acq_rel) & 3;
        }

        void read (Spectrum& destination) const noexcept
        {
            if ((middleSlot.load (std::memory_order_acquire) & dirty) != 0)
                readSlot = middleSlot.exchange (readSlot, std::memory_order_acq_rel) & 3;

            destination = published[(size_t) readSlot];
        }
    };

    void feed (Side& side, const float* samples, int numSamples) noexcept
    {
        int idx = side.index;

        for (int i = 0; i < numSamples; ++i)
        {
            side.frame[(size_t) idx] = samples[i] * window[(size_t) idx];

            if (++idx == frameSize)
            {
                analyse (side);
                idx = 0;
            }
        }

        side.index = idx;
    }

    void analyse (Side& side) noexcept
    {
        // The complex transform between two separate arrays: FFTW's real in-place transform
        // allocates scratch memory on every call, this one does not.
        for (int j = 0; j < frameSize; ++j)
            input[(size_t) j] = { side.frame[(size_t) j], 0.0f };
        fft.perform (input.data(), output.data(), false);

        constexpr float scale = 2.0f / (float) frameSize;

        for (int k = 0; k < numBins; ++k)
        {
            const float re = output[(size_t) k].real(), im = output[(size_t) k].imag();
            float m = std::sqrt (re * re + im * im) * scale;
            if (! (m >= 1.0e-10f))
                m = 1.0e-10f; // also catches NaN
            const float dB = 20.0f * std::log10 (m);
            side.smoothed[(size_t) k] = 0.7f * side.smoothed[(size_t) k] + 0.3f * dB;
        }

        side.publish();
        (&side == &pre ? newFrameDataPre : newFrameDataPost).exchange (true);
    }

    juce::dsp::FFT fft { fftOrder };
    std::array<float, frameSize> window {};
    alignas (64) std::array<juce::dsp::Complex<float>, frameSize> input {};
    alignas (64) std::array<juce::dsp::Complex<float>, frameSize> output {};
    Side pre, post;
};

} // namespace qs::dsp
