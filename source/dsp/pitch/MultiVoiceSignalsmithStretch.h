#pragma once

#include "dsp/pitch/SpectralStft.h"

#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

namespace signalsmith::stretch
{

/** A spectral pitch shifter that makes several transposed copies (voices) of one input at
    once: the input is analysed once, every voice derives its own output spectrum from that
    analysis (phase vocoder with peak-based frequency maps, phase prediction, vertical phase
    propagation and an optional formant correction) and has its own synthesis.

    Work is organised in intervals (the STFT hop): each interval is a numbered list of steps
    (analysis, spectral steps, synthesis). Without split computation an interval's steps all
    run at its first sample; with it they are spread evenly over the interval and the output
    is read one interval later.

    configure() allocates; nothing else does. Not thread-safe: the owner serialises access. */
template <typename Sample, int Voices>
class MultiVoiceSignalsmithStretch
{
public:
    static constexpr std::size_t voiceSlots = static_cast<std::size_t> (Voices);
    using Complex = std::complex<Sample>;
    using Stft = qs::dsp::pitchshift::SpectralStft;

    struct Band
    {
        Complex input {}, previousInput {}, output {};
        Sample inputEnergy = 0;
    };

    struct PitchMapPoint
    {
        Sample inputBin = 0, gradient = 1;
    };

    struct Prediction
    {
        Sample energy = 0;
        Complex input {};
    };

    struct Peak
    {
        Sample inputBin, outputBin;
    };

    struct BlockState
    {
        std::uint64_t samplesSinceSpectrum = ~std::uint64_t { 0 };
        std::uint64_t totalSteps = 0, currentStep = 0;
        bool freshSpectrum = false, reanalysePrevious = false, frequenciesMapped = false, formantsActive = false;
        Sample timeFactor = 0;
    };

    MultiVoiceSignalsmithStretch();
    MultiVoiceSignalsmithStretch (const MultiVoiceSignalsmithStretch&) = delete;
    MultiVoiceSignalsmithStretch& operator= (const MultiVoiceSignalsmithStretch&) = delete;

    void configure (int channels, int blockSamples, int intervalSamples, bool split);

    /** factor: frequency multiplier; tonalityLimit in cycles per sample (0: none). */
    void setVoiceTransposition (int voice, Sample factor, Sample tonalityLimit) noexcept;
    void setFormantFactor (Sample factor, bool compensate) noexcept;
    /** Cycles per sample; 0 or less: estimated. */
    void setFormantBase (Sample frequency) noexcept;

    void reset();

    int inputLatency() const noexcept { return analysisStft.analysisLatency(); }
    int outputLatency() const noexcept { return voiceStfts[0].synthesisLatency() + (splitComputation ? intervalSamples : 0); }

    /** inputs: channelCount pointers; voiceOutputs[v][c]: every voice's channels, each at least
        n samples and cleared by the caller. */
    void processBlockAllVoices (const Sample* const* inputs, Sample* const* const* voiceOutputs, int n) noexcept;

    void processSpectrumAllVoices (std::size_t step) noexcept;
    void updateFormantsForVoice (int voice, std::size_t step) noexcept;

    int getBlockSamples() const noexcept { return blockSamples; }
    int getIntervalSamples() const noexcept { return intervalSamples; }
    int getFftSize() const noexcept { return analysisStft.getFftSize(); }
    Sample getVoiceTransposition (int v) const noexcept { return voiceTransposition[static_cast<std::size_t> (v)]; }
    Sample getVoiceTonalityLimit (int v) const noexcept { return voiceTonalityLimit[static_cast<std::size_t> (v)]; }
    const BlockState& getBlockState() const noexcept { return blockState; }

    bool splitComputation = false;
    std::array<bool, voiceSlots> voiceEnabled;

private:
    Sample bandToFrequency (Sample b) const noexcept { return (b + Sample (0.5)) / (Sample) fftSize; }
    Sample frequencyToBand (Sample f) const noexcept { return f * (Sample) fftSize - Sample (0.5); }
    Sample mapFrequency (int voice, Sample f) const noexcept;
    Sample inverseMapFormant (int voice, Sample f) const noexcept;
    Sample estimatePitchBin() noexcept;
    Sample nextRandom() noexcept;

    void startInterval (const Sample* const* inputs, int offset, int& written) noexcept;
    void runStep (std::uint64_t step) noexcept;
    void quietPassThrough (const Sample* const* inputs, Sample* const* const* voiceOutputs, int n) noexcept;
    void writeInput (const Sample* const* inputs, int from, int to) noexcept;

    void rotateChannel (int c) noexcept;
    void mapVoice (int voice) noexcept;
    void predict (int voice, int c) noexcept;
    void propagate (int voice, int chunk) noexcept;

    BlockState blockState;
    std::uint64_t silenceSamples = 0;
    bool clearOnSilence = true;

    std::array<Sample, voiceSlots> voiceTransposition, voiceTonalityLimit;
    bool formantCompensate = false;
    Sample formantFactor = 1, inverseFormantFactor = 1, formantBase = 0;

    Stft analysisStft;
    std::array<Stft, voiceSlots> voiceStfts;
    Stft::InputState savedAnalysisInput;
    std::array<Stft::OutputState, voiceSlots> savedVoiceOutputs;

    int channelCount = 0, bandCount = 0, fftSize = 0, blockSamples = 0, intervalSamples = 0;
    int previousInputOffset = -1;

    std::vector<Band> analysisBands;
    std::array<std::vector<Band>, voiceSlots> voiceBands;
    std::vector<Peak> peakList;
    std::vector<Sample> bandEnergy, smoothedEnergy;
    std::array<std::vector<PitchMapPoint>, voiceSlots> voiceMaps;
    std::array<std::vector<Prediction>, voiceSlots> voicePredictions;
    static constexpr std::uint32_t randomSeed = 48271;
    std::uint32_t randomState = randomSeed;

    std::uint64_t spectrumSteps = 0;
    int activeVoiceCount = Voices;
    std::array<int, voiceSlots> activeVoices {};
    Sample smoothingCarry = 0;
    std::vector<Sample> formantEnvelope;
    Sample pitchEstimateSum = 0, pitchEstimateWeight = 0, pitchEstimateBin = 0;
};

extern template class MultiVoiceSignalsmithStretch<float, 5>;

} // namespace signalsmith::stretch
