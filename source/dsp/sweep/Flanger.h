#pragma once

#include "dsp/shared/BypassCrossfade.h"
#include "dsp/shared/FractionalDelayLine.h"
#include "dsp/shared/LevelMeterTap.h"
#include "dsp/shared/ModulatedParam.h"
#include "dsp/shared/ParameterConnection.h"
#include "dsp/shared/SwitchFade.h"
#include "dsp/sweep/SweepControls.h"
#include "dsp/sweep/SweepLfoBank.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace qs::dsp
{

/** Stereo flanger. Each channel's delay sweeps between MinDelay and MaxDelay (ms) under an LFO,
    with feedback into the line and a dry/wet mix. Mode "Normal" runs one tap per channel on the
    selected waveform; the barberpole modes run two taps per channel, each on its own line,
    sweeping one way only a quarter cycle apart and cross-faded so that neither restart is
    heard. Rates can follow the host tempo through note values. A change of waveform, mode or
    rate link while the flanger is heard is made behind a SwitchFade. Switched on, it starts
    from empty lines and holds its fade-in until they reach back as far as its taps do, so no
    tap steps from silence into the signal while it is heard. */
class Flanger : public ParameterListener
{
public:
    Flanger();

    void prepare (double newSampleRate, int blockSize);
    void processBlock (float* samples, int numSamples) noexcept;
    /** Audio thread (a host's reset): the delay lines hold silence; the sweep and settings stay. */
    void clearAudioState() noexcept { clearLines(); }
    void processBlock (float* left, float* right, int numSamples) noexcept;

    /** Host tempo (audio thread), kept within 20..300 BPM until the next one (120 until the first). */
    void setBPM (double bpm) noexcept { sweep.setTempo (bpm); }
    double getBPM() const noexcept { return sweep.bpm.load (std::memory_order_relaxed); }

    /** Longest delay a line holds, in samples: 66 ms at the prepared rate. */
    int getMaxDelaySamples() const noexcept { return lines[0].getMaximumDelay(); }

    /** Delay (samples) each channel's first tap used at the last processed sample (tests, panels). */
    float getLastDelay (int channel) const noexcept { return lastDelay[channel & 1]; }

    const SweepLfoBank& getLfoBank() const noexcept { return lfos; }

    ModulatedParam minDelay, maxDelay, feedback, mix;
    SweepControls sweep;
    BypassCrossfade crossfade;
    LevelMeterTap meter { false };

private:
    void updateDerivedValues() noexcept;
    /** At switch-on (the crossfade's onTurnOn): every glide stands at the setting in force. */
    void snapGlides() noexcept;

    template <bool Stereo>
    void process (float* left, float* right, int numSamples) noexcept;
    /** A block, or the piece of one on either side of a choice change. */
    template <bool Stereo>
    void processPiece (float* left, float* right, int numSamples) noexcept;
    template <bool Stereo>
    void runSteadyNormal (float* left, float* right, int numSamples, bool linked) noexcept;
    template <bool Stereo, bool Gliding>
    void run (float* left, float* right, int numSamples, int mode, bool linked, float sign) noexcept;
    void clearLines() noexcept;
    /** Switched on: empty lines, filled before the fade-in starts (the crossfade waits). */
    void startFromEmptyLines() noexcept;
    /** The waveform and mode set come into force; voices entering the barberpole modes start
        from the line their side played in mode "Normal", so they take up the recent input. */
    void applyChoices() noexcept;

    float tap (int line, float delaySamples, float x, float fb) noexcept
    {
        const float y = lines[line].read (delaySamples);
        lines[line].write (finiteOrZero (fb * y + x));
        return y;
    }

    double sampleRate = 44100.0;
    float samplesPerMs = 44.1f;
    bool prepared = false;
    SweepLfoBank lfos;
    SwitchFade choiceFade;
    FractionalDelayLine lines[4];
    float lastDelay[2] {};
};

} // namespace qs::dsp
