#pragma once

#include "dsp/shared/BypassCrossfade.h"
#include "dsp/shared/LevelMeterTap.h"
#include "dsp/shared/ModulatedParam.h"
#include "dsp/shared/ParameterConnection.h"
#include "dsp/shared/TptFilterStage.h"

#include <limits>

namespace qs::dsp
{

/** High-pass and low-pass side, each two state-variable stages in series (24 dB/oct), sharing
    one resonance. Cutoffs and Q glide through 20 ms ramps (the stages designed anew every 32
    samples from the glide's start while they move, a design carrying on across host blocks, so
    a glide takes one course whatever the host's block); a side at its extreme (HP at or
    below 20.5 Hz, LP at or above 19500 Hz) is skipped, so the defaults pass the signal unchanged.
    A side whose cutoff reaches or leaves its extreme fades between its filtered and its
    unfiltered signal over 10 ms; one coming back starts from a state that fits what it now
    hears. */
class HpLpFilter : public ParameterListener
{
public:
    static constexpr float highPassSkipHz = 20.5f;
    static constexpr float lowPassSkipHz = 19500.0f;

    HpLpFilter();

    void prepare (double sampleRate, int maxBlockSize, int numChannels);
    void processBlock (float* left, float* right, int numSamples) noexcept;
    void processBlock (float* samples, int numSamples) noexcept;
    /** Audio thread (a host's reset): clearFilterState(). */
    void clearAudioState() noexcept { clearFilterState(); }

    /** One sample on channel 0, without crossfade or metering; ramps (and side fades) move one step. */
    float processSample (float x) noexcept;

    /** The filter on its own, always on, without crossfade or metering: the wet path of another
        effect. `right` may be null. Non-finite input becomes 0. */
    void processAlwaysOn (float* left, float* right, int numSamples) noexcept;

    /** True when the next processAlwaysOn would hand its input on unchanged apart from the
        non-finite guard and leave the filter as it is: both sides at their extremes with no fade
        left, the ramps at rest on the current settings, no design left to run. A caller that
        guards the signal itself may then skip it. */
    bool passesThrough() const noexcept;

    /** Designs the stages once for the next `numSamples` samples (the ramps move that far), which
        processDesignedSample then runs one at a time, e.g. inside a feedback loop. */
    void designForSamples (int numSamples) noexcept;
    float processDesignedSample (int channel, float x) noexcept;

    /** Where the last design is used up, designs anew: while a cutoff or the resonance glides
        (or a side fades) for the next 32 samples, else for the next `numSamples`. Returns how
        many of the next `numSamples` samples the design covers (at least 1 for `numSamples` of at
        least 1), which processDesignedSample then runs one at a time on each channel in use
        before the next call. So a loop that takes a block sample by sample designs in the pieces
        processAlwaysOn designs in, and a glide sounds alike in every host block. A ceiling set
        since the design holds from here on. */
    int designPiece (int numSamples) noexcept;

    /** The filter's largest gain over all frequencies as designed for the current samples, at
        least 1: above 1 only where its resonance makes it peak (Q above 0.707), counting a side
        that fades as filtering. */
    float peakGain() const noexcept { return designedPeakGain; }

    /** Audio thread, before a design: from the next design (or the next designPiece) on, the
        stages take the set Q only as far as no frequency gains more than `ceiling` (at least 1;
        infinity, the start, leaves the Q as set). Both sides count as filtering, each at its
        cutoff as it glides, whether or not it does, so the Q this leaves moves with the cutoffs
        and stays put as a side reaches or leaves its end. A feedback loop through the filter
        bounds its gain this way at the resonance alone. */
    void limitPeakGain (float ceiling) noexcept { peakGainCeiling = ceiling; }

    /** Base values of the cutoffs and the resonance, for a filter not connected to a tree. */
    void setSettings (float hp, float lp, float q) noexcept
    {
        hpfFreq.value = hp;
        lpfFreq.value = lp;
        filterQ.value = q;
    }

    /** Clears the stages, restores 20 Hz / 20 kHz / 0.707 and switches the filter off. */
    void reset() noexcept;

    /** Clears the stages and lets the ramps jump to their targets. */
    void clearFilterState() noexcept;

    /** Audio thread, at switch-on (the filter's own, or that of the effect it serves): the ramps
        stand at the settings in force and each side at rest on them; a side that comes back
        starts empty, as after prepare(). */
    void snapGlides() noexcept;

    ModulatedParam hpfFreq, lpfFreq, filterQ;
    BypassCrossfade crossfade;
    LevelMeterTap meter { true };

private:
    /** A side's share of its filtered signal against its input: 1 while it filters, 0 while it
        is skipped, moving by `step` a sample between the two. Over the designed samples it goes
        from `from` (before the first) to `share` (after the last). */
    struct SideFade
    {
        TptFilterStage* stages[2];
        float from = 0.0f, share = 0.0f, step = 0.0f;
        bool primePending[2] {}; // a low-pass side coming back takes its state from its first input

        bool atRest() const noexcept { return step == 0.0f; }
        bool engaged() const noexcept { return from > 0.0f || step != 0.0f; }
        float shareAt (int k) const noexcept { return juce::jlimit (0.0f, 1.0f, from + step * (float) (k + 1)); }
        void restAt (bool on) noexcept;
    };

    /** A block, in the pieces designPiece designs; processPiece runs samples `first` on of one design. */
    void process (float* left, float* right, int numSamples) noexcept;
    void processPiece (float* left, float* right, int first, int numSamples) noexcept;
    bool gliding() const noexcept;
    bool setStages (float hp, float lp, float q) noexcept;
    float resonanceWithinCeiling (float q, float highPassHz, float lowPassHz) const noexcept;
    float limitCutoff (float hz) const noexcept;
    void aim (SideFade& side, bool on, int numSamples) noexcept;
    float processSide (SideFade& side, int channel, int k, float x) noexcept;
    void processSideBlock (SideFade& side, float* left, float* right, int first, int numSamples) noexcept;
    void restSidesOnTheirRamps() noexcept;
    void updatePeakGain (bool redesigned) noexcept;

    TptFilterStage highpass1, highpass2, lowpass1, lowpass2;
    SideFade highSide { { &highpass1, &highpass2 } }, lowSide { { &lowpass1, &lowpass2 } };
    AtomicSmoothedValue hpfSmoothed { 20.0f }, lpfSmoothed { 20000.0f }, qSmoothed { 0.707f };
    double sampleRate = 44100.0;
    float fadeStep = 1.0f;
    bool prepared = false;
    float designedHp = 0.0f, designedLp = 0.0f, designedQ = 0.0f; // what the stages were designed for
    float peakGainCeiling = std::numeric_limits<float>::infinity(), designedCeiling = 0.0f;
    float designedResonance = 0.707f; // the Q the stages took
    bool stagesDesigned = false;
    int designedFrames[2] {}; // samples of each channel run since the design
    int designedLength = 0;   // samples the design covers
    int engagement = 0;       // the sides designedPeakGain counted
    float designedPeakGain = 1.0f;
};

} // namespace qs::dsp
