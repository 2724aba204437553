#pragma once

#include "dsp/shared/BypassCrossfade.h"
#include "dsp/shared/LevelMeterTap.h"
#include "dsp/shared/ModulatedParam.h"
#include "dsp/shared/ParameterConnection.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>

namespace qs::dsp
{

/** Band-pass wah: a second-order band-pass (unity gain at its centre) whose centre follows
    Position between MinFreq and MaxFreq, mixed with the dry signal. The centre glides 10 % of
    the way to its target every 8 samples (the counter runs across blocks); the band-pass is
    designed again at each of those steps. The centre stays within 20 Hz and the lower of
    20 kHz and 0.49 x the sample rate, so the design is stable at every rate. */
class Wah : public ParameterListener
{
public:
    Wah();

    void prepare (double newSampleRate, int blockSize);
    void processBlock (float* samples, int numSamples) noexcept;
    /** Audio thread (a host's reset): the band-pass starts from silence; the settings stay. */
    void clearAudioState() noexcept { filter.clear(); }
    void processBlock (float* left, float* right, int numSamples) noexcept;

    /** The centre the band-pass used at its last design, in Hz (any thread). */
    float getCentreFrequency() const noexcept { return publishedCentre.load (std::memory_order_relaxed); }

    static constexpr int updateInterval = 8;

    ModulatedParam position, q, minFreq, maxFreq, mix;
    BypassCrossfade crossfade;
    LevelMeterTap meter { false };

private:
    struct Biquad
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float s1[2] {}, s2[2] {};

        float process (int ch, float x) noexcept
        {
            const float y = b0 * x + s1[ch];
            s1[ch] = b1 * x - a1 * y + s2[ch];
            s2[ch] = b2 * x - a2 * y;
            return y;
        }

        void clear() noexcept { s1[0] = s1[1] = s2[0] = s2[1] = 0.0f; }
    };

    /** Block start: the target centre, Q and mix from the effective values. */
    void updateDerivedValues() noexcept;
    /** At switch-on (the crossfade's onTurnOn): every glide stands at the setting in force. */
    void snapGlides() noexcept;

    /** One glide step of the centre and a new band-pass design. */
    void updateFilterCoefficients() noexcept;
    void clearStateIfNonFinite() noexcept;
    template <bool Stereo>
    void process (float* left, float* right, int numSamples) noexcept;

    double sampleRate = 44100.0;
    float maxCentre = 20000.0f;
    float centreFrequency = 1000.0f;
    float targetCentre = 1450.0f, designQ = 5.0f, blockMix = 1.0f;
    int coefficientCounter = 0;
    Biquad filter;
    std::atomic<float> publishedCentre { 1000.0f };
};

} // namespace qs::dsp
