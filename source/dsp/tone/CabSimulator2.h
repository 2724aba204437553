#pragma once

#include "dsp/shared/Biquad.h"
#include "dsp/shared/BypassCrossfade.h"
#include "dsp/shared/LevelMeterTap.h"
#include "dsp/shared/ModulatedParam.h"
#include "dsp/shared/ParameterConnection.h"
#include "dsp/shared/SwitchFade.h"
#include "dsp/shared/TransitionFade.h"

#include <atomic>
#include <vector>

namespace qs::dsp
{

/** Speaker-cabinet voicing: a steep high-pass (1, 2, 4 or 8 sections of 12 dB/oct), a low shelf,
    nine peaking bands, a high shelf, a steep low-pass and an output volume. Sections are
    redesigned on the audio thread at a block start whenever a value changed or is modulated.
    The panel's batch changes go through `transitionFade`, which silences the output around the
    change and clears the filter states before fading back in. A cascade choice changed while the
    cabinet is heard comes into force behind a SwitchFade, its sections starting from rest. */
class CabSimulator2 : public ParameterListener
{
public:
    static constexpr int numPeaks = 9;
    static constexpr int maxCascade = 8;

    /** Sections that run for cascade choices 0..3; other values are truncated and clamped. */
    static int stagesForChoice (float choice) noexcept;

    CabSimulator2();

    void prepare (double sampleRate, int maxBlockSize, int numChannels);
    void processBlock (float* left, float* right, int numSamples) noexcept;
    void processBlock (float* samples, int numSamples) noexcept;
    /** Audio thread (a host's reset): reset(). */
    void clearAudioState() noexcept { reset(); }

    /** Clears every section's state; cascade choices waiting for their fade come in. */
    void reset() noexcept;

    /** Lets `prepare` pick the four-sections-at-once form where the processor has AVX2 (the
        default); with false, stereo blocks always run two sections at once. Output is the same. */
    void allowWideLanes (bool allowed) noexcept { wideLanesAllowed = allowed; }

    int getHighPassStages() const noexcept { return stagesForChoice (hpCascade.load()); }
    int getLowPassStages() const noexcept { return stagesForChoice (lpCascade.load()); }

    ModulatedParam hpFreq, hpQ;
    ModulatedParam lowShelfFreq, lowShelfGain, lowShelfQ;
    ModulatedParam peakFreq[numPeaks], peakGain[numPeaks], peakQ[numPeaks];
    ModulatedParam highShelfFreq, highShelfGain, highShelfQ;
    ModulatedParam lpFreq, lpQ;
    ModulatedParam volume;
    std::atomic<float> hpCascade { 1.0f }, lpCascade { 2.0f };

    BypassCrossfade crossfade;
    TransitionFade transitionFade;
    LevelMeterTap meter { true };

private:
    struct Section
    {
        BiquadCoefficients coefficients;
        BiquadState state[2];
    };

    void updateDerivedValues() noexcept;
    bool cascadesWaiting() const noexcept { return getHighPassStages() != hpStagesInUse || getLowPassStages() != lpStagesInUse; }
    /** The cascade choices set come into force; sections coming into use start from rest. */
    void applyCascades() noexcept;
    void process (float* left, float* right, int numSamples) noexcept;
    void run (Section& section, float* left, float* right, int numSamples) noexcept;
    /** One section on interleaved left/right frames. */
    void runStereo (Section& section, float* frames, int numFrames) noexcept;
    /** Two sections in a row on interleaved left/right frames. */
    void runStereoPair (Section& first, Section& second, float* frames, int numFrames) noexcept;
    /** Four sections in a row on interleaved left/right frames (AVX2 only). */
    void runStereoQuad (Section* const* sections, float* frames, int numFrames) noexcept;

    Section highPass[maxCascade], lowShelf, peaks[numPeaks], highShelf, lowPass[maxCascade];
    SwitchFade cascadeFade;
    std::vector<float> interleaved; // left/right working copy of a block, frame by frame
    int hpStagesInUse = 2, lpStagesInUse = 4;
    float volumeGain = 1.0f;
    double sampleRate = 44100.0;
    bool prepared = false;
    bool processedBlock = false;
    bool wideLanes = false; // four sections in one AVX2 register where the processor has it
    bool wideLanesAllowed = true;
};

} // namespace qs::dsp
