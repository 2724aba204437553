#pragma once

#include "dsp/shared/BypassCrossfade.h"
#include "dsp/shared/LevelMeterTap.h"
#include "dsp/shared/ModulatedParam.h"
#include "dsp/shared/ParameterConnection.h"
#include "dsp/shared/SwitchFade.h"
#include "dsp/sweep/SweepControls.h"
#include "dsp/sweep/SweepLfoBank.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace qs::dsp
{

/** Stereo phaser: per channel a chain of 2..12 first-order all-pass stages sharing one cutoff,
    swept by an LFO between MinFrequency and MaxFrequency, with the chain's output fed back
    (subtracted) into its input and a dry/wet mix. The barberpole modes run two chains per
    channel a quarter cycle apart, cross-faded like the flanger's voices. The cutoff stays
    within 20 Hz and 0.49 x the sample rate. A change of waveform, mode or stage count while the
    phaser is heard is made behind a SwitchFade. */
class Phaser : public ParameterListener
{
public:
    static constexpr int maxStages = 12;

    Phaser();

    void prepare (double newSampleRate, int blockSize);
    void processBlock (float* samples, int numSamples) noexcept;
    /** Audio thread (a host's reset): the all-pass chains and their feedback start from silence;
        the sweep and settings stay. */
    void clearAudioState() noexcept { chains.clear(); }
    void processBlock (float* left, float* right, int numSamples) noexcept;

    /** Host tempo (audio thread), kept as given; 0 or below leaves synchronised rates alone. */
    void setBPM (double bpm) noexcept { sweep.setTempo (bpm); }
    double getBPM() const noexcept { return sweep.bpm.load (std::memory_order_relaxed); }

    /** The cutoff in Hz for a sweep value in -1..1 at the given range (limits applied). */
    float cutoffFor (float v, float fMin, float fMax) const noexcept;

    using Lanes = float __attribute__ ((vector_size (16)));

    /** The stage coefficient tan (w) / (1 + tan (w)) for a cutoff, w = pi x cutoff / rate. */
    float coefficientFor (float cutoff) const noexcept;
    /** The same for four angles w (0 < w < pi / 2) at once, as the chains take it per sample;
        within float precision of coefficientFor. */
    static Lanes coefficientsFor (Lanes angle) noexcept;

    /** Cutoff each channel's first chain used at the last processed sample (tests, panels). */
    float getLastCutoff (int channel) const noexcept { return lastCutoff[channel & 1]; }

    /** State of one stage of a chain (0 left A, 1 left B, 2 right A, 3 right B); for tests. */
    float getStageState (int chain, int stage) const noexcept { return chains.state[stage][chain & 3]; }

    ModulatedParam minFrequency, maxFrequency, feedback, mix;
    std::atomic<float> stages { 6.0f };
    SweepControls sweep;
    BypassCrossfade crossfade;
    LevelMeterTap meter { false };

private:
    /** The four chains side by side, one lane each (0 left A, 1 left B, 2 right A, 3 right B):
        first-order all-pass stages in topology-preserving form; all stages of a chain share
        one coefficient, worked out once per sample. */
    struct ChainBank
    {
        Lanes state[maxStages] {};
        Lanes feedbackState {};

        Lanes process (Lanes x, Lanes G, int numStages, float fb) noexcept
        {
            Lanes y = x - feedbackState;
            for (int i = 0; i < numStages; ++i)
            {
                const Lanes v = (y - state[i]) * G;
                const Lanes lp = v + state[i];
                state[i] = lp + v;
                y = 2.0f * lp - y;
            }
            feedbackState = fb * y;
            return y;
        }

        void clear() noexcept { *this = ChainBank(); }
        /** Chain `to` takes the state of chain `from`. */
        void copyLane (int from, int to) noexcept;
        void clearLane (int chain) noexcept;
        /** Chains holding a non-finite value start again from silence. */
        void clearNonFiniteLanes() noexcept;
        /** The chains not marked in `used` (bit per chain) get their state from `saved` back. */
        void keepUnusedLanes (const ChainBank& saved, unsigned used) noexcept;
    };

    void updateDerivedValues() noexcept;
    /** At switch-on (the crossfade's onTurnOn): every glide stands at the setting in force. */
    void snapGlides() noexcept;

    int stagesSet() const noexcept { return std::clamp ((int) stages.load (std::memory_order_relaxed), 0, maxStages); }
    bool choicesWaiting() const noexcept { return sweep.choicesWaiting() || stagesSet() != appliedStages; }
    /** The waveform, mode and stage count set come into force: stages coming into use start
        at rest, and chains entering the barberpole modes take the state of their side's chain
        in mode "Normal". */
    void applyChoices() noexcept;
    template <bool Stereo>
    void process (float* left, float* right, int numSamples) noexcept;
    /** A block, or the piece of one on either side of a choice change. */
    template <bool Stereo>
    void processPiece (float* left, float* right, int numSamples) noexcept;
    template <bool Stereo, bool Gliding>
    void run (float* left, float* right, int numSamples, int mode, int numStages, bool linked, float sign) noexcept;

    double sampleRate = 44100.0;
    float maxCutoff = 21609.0f;
    float piOverSampleRate = 3.14159265f / 44100.0f;
    SweepLfoBank lfos;
    SwitchFade choiceFade;
    ChainBank chains;
    int appliedStages = 6;
    float lastCutoff[2] {};
};

} // namespace qs::dsp
