#pragma once

#include "dsp/shared/Biquad.h"
#include "dsp/shared/BypassCrossfade.h"
#include "dsp/tone/EQSpectrumAnalyser.h"
#include "dsp/shared/LevelMeterTap.h"
#include "dsp/shared/ModulatedParam.h"
#include "dsp/shared/ParameterConnection.h"
#include "dsp/shared/SwitchFade.h"

#include <array>
#include <atomic>

namespace qs::dsp
{

/** Parametric equaliser: up to 32 bands, each one IIR section of one of 12 types, under a Global
    Q multiplier and a Global Gain (dB per unit of band gain), then an output gain. Carries the
    pre/post spectrum analyser.

    Band designs are worked out on the audio thread at block starts, from the effective
    (modulated) values, and only for bands whose design inputs changed. The layout (band count,
    each band's type and active switch) changes behind a SwitchFade while the EQ is heard; the
    designs wait for it, and a band whose layout changed starts from rest. */
class ParametricEQ : public ParameterListener
{
public:
    static constexpr int maxBands = 32;

    enum FilterType : int
    {
        Off = 0,
        HighPass,
        HighPass6dB,
        LowShelf,
        BandPass,
        AllPass,
        AllPass6dB,
        Notch,
        Peak,
        HighShelf,
        LowPass6dB,
        LowPass
    };

    struct Band
    {
        std::atomic<float> type { (float) Peak };
        ModulatedParam frequency, gain, q;
        std::atomic<bool> active { true };
    };

    /** Inputs of one band's design after clamping. */
    struct Design
    {
        int type = -1;
        float frequency = 0.0f, q = 0.0f, gainDb = 0.0f;

        bool operator== (const Design& o) const noexcept
        {
            return type == o.type && frequency == o.frequency && q == o.q && gainDb == o.gainDb;
        }
    };

    ParametricEQ();

    void setAPVTS (juce::AudioProcessorValueTreeState* tree, const juce::String& paramPrefix, const juce::String& selectorPrefix = {});

    void prepare (double sampleRate, int maxBlockSize, int numChannels);
    void processBlock (float* left, float* right, int numSamples) noexcept;
    void processBlock (float* samples, int numSamples) noexcept;
    /** Audio thread (a host's reset): clearFilterState(). */
    void clearAudioState() noexcept { clearFilterState(); }

    /** Clears the band states; values and designs stay, and a layout waiting for its fade comes in. */
    void clearFilterState() noexcept;

    /** Message thread. Deletes band i of the bands in use: the later bands move down one slot and
        the last used slot returns to its defaults. The move is written into the band parameters
        (so saved states, slots and the audio thread all see it), and the band count drops by one. */
    void removeBand (int index);

    int getNumBands() const noexcept { return juce::jlimit (0, maxBands, (int) numBandsValue.load()); }
    int getBandType (int i) const noexcept;
    float getBandFrequency (int i) const noexcept;
    float getBandGain (int i) const noexcept;
    float getBandQ (int i) const noexcept;
    bool getBandActive (int i) const noexcept;
    /** Band gain times Global Gain in dB, modulation included, not clamped. */
    float getBandEffectiveGain (int i) const noexcept;
    float getGlobalQ() const noexcept { return globalQ.value; }
    float getGlobalGain() const noexcept { return globalGain.value; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** The drawn response of the bands in use (output gain not included), linear. */
    void getMagnitudeForFrequencyArray (const float* frequencies, float* magnitudes, int n) const noexcept;

    bool isFFTEnabled() const noexcept { return (int) fftMode.load() > 0; }
    void getFFTData (EQSpectrumAnalyser::Spectrum& destination) const noexcept { analyser.getPre (destination); }
    void getFFTDataPost (EQSpectrumAnalyser::Spectrum& destination) const noexcept { analyser.getPost (destination); }

    /** Clamped design inputs of band i from its effective values. */
    Design makeDesign (int i) const noexcept;
    static BiquadCoefficients designCoefficients (const Design& design, double sampleRate) noexcept;

    Band bands[maxBands];
    std::atomic<float> numBandsValue { 0.0f };
    ModulatedParam globalQ, globalGain, outputGainDb;
    std::atomic<float> fftMode { 0.0f };
    BypassCrossfade crossfade;
    LevelMeterTap meter { true };
    EQSpectrumAnalyser analyser { EQSpectrumAnalyser::frameSize };

private:
    struct BandState
    {
        Design designed;
    };

    /** `layoutMayChange`: a new layout may come in now; otherwise it waits, and so do the designs. */
    void updateDerivedValues (bool layoutMayChange) noexcept;
    bool layoutWaiting() const noexcept;
    void process (float* left, float* right, int numSamples) noexcept;
    /** Block processing after the input was made finite: changes, the bypass crossfade, the layout's fade. */
    void processLayoutFaded (float* left, float* right, int numSamples) noexcept;
    void setBandParameter (int bindingIndex, float plainValue);
    /** Writes the table's full IDs: Enabled and FFTMode with the selector prefix, everything
        else with the parameter prefix. */
    void writeIds (const juce::String& paramPrefix, const juce::String& selector);

    static constexpr int numBindings = 6 + maxBands * 5;
    static int bandBindingIndex (int band, int field) noexcept { return 6 + band * 5 + field; }

    BandState states[maxBands];
    StereoBiquadSection sections[maxBands];
    SwitchFade layoutFade;
    int bandsInUse = 0;
    /** The layout in force: each band's type and active switch as the sections run them. */
    int typeInUse[maxBands] {};
    bool activeInUse[maxBands] {};
    float outputGain = 1.0f;
    double sampleRate = 44100.0;
    bool prepared = false;

    std::array<std::array<char, 24>, numBindings> idText {};
};

} // namespace qs::dsp
