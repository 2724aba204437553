#pragma once

#include "modulation/TempoSyncConstants.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace qs::dsp
{

/** LFO shapes, indexed as the effects' waveform choices. Each is a function of the phase in
    cycles, p in [0, 1), taken as the angle x = 2 pi p - pi: sine and triangle start at 0 and
    fall first; the sawtooth starts at 0, rises to just under 1 at half a cycle, jumps to -1
    and rises back to 0. */
enum class LfoShape : int
{
    sine = 0,
    triangle = 1,
    square = 2,
    sawtooth = 3
};

/** -sin (2 pi p) for a phase p in [0, 1), as sin (2 pi r) with r = p - 1/2 folded into a quarter
    cycle and an odd polynomial of degree 9 (minimax): within 2e-7 of the exact value (closer
    than a float sine of the rounded angle 2 pi p), never beyond +-1. Branch-free, so loops over
    it vectorise; a vector lane gives the same bits as the scalar call. */
inline float lfoSine (float phase) noexcept
{
    const float r = phase - 0.5f;
    const float m = std::abs (r);
    const float x = std::copysign (std::min (m, 0.5f - m), r);
    const float x2 = x * x;
    const float s = x * (6.283185108787419f + x2 * (-41.341645968539616f + x2 * (81.60051082869792f + x2 * (-76.53931191642026f + x2 * 39.46081646682508f))));
    return std::clamp (s, -1.0f, 1.0f);
}

/** lfoSine of each of `n` phases, four at a time where the processor allows (the same bits:
    the same operations lane by lane; the phases are never NaN, so min/max act as the clamp). */
inline void lfoSines (const float* phases, float* out, int n) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    const __m128 half = _mm_set1_ps (0.5f), sign = _mm_set1_ps (-0.0f), one = _mm_set1_ps (1.0f), minusOne = _mm_set1_ps (-1.0f);
    const __m128 c1 = _mm_set1_ps (6.283185108787419f), c3 = _mm_set1_ps (-41.341645968539616f), c5 = _mm_set1_ps (81.60051082869792f);
    const __m128 c7 = _mm_set1_ps (-76.53931191642026f), c9 = _mm_set1_ps (39.46081646682508f);
    for (; i + 4 <= n; i += 4)
    {
        const __m128 r = _mm_sub_ps (_mm_loadu_ps (phases + i), half);
        const __m128 m = _mm_andnot_ps (sign, r);
        const __m128 x = _mm_or_ps (_mm_min_ps (_mm_sub_ps (half, m), m), _mm_and_ps (sign, r));
        const __m128 x2 = _mm_mul_ps (x, x);
        __m128 s = _mm_add_ps (c7, _mm_mul_ps (x2, c9));
        s = _mm_add_ps (c5, _mm_mul_ps (x2, s));
        s = _mm_add_ps (c3, _mm_mul_ps (x2, s));
        s = _mm_mul_ps (x, _mm_add_ps (c1, _mm_mul_ps (x2, s)));
        _mm_storeu_ps (out + i, _mm_max_ps (_mm_min_ps (s, one), minusOne));
    }
#endif
    for (; i < n; ++i)
        out[i] = lfoSine (phases[i]);
}

inline float lfoShapeValue (LfoShape shape, float phase) noexcept
{
    switch (shape)
    {
        case LfoShape::triangle:
        {
            // 4p - 2 is (2 / pi) x; reflected beyond +-1.
            const float t = 4.0f * phase - 2.0f;
            return t > 1.0f ? 2.0f - t : (t < -1.0f ? -2.0f - t : t);
        }
        case LfoShape::square:
            return phase >= 0.5f || phase == 0.0f ? 1.0f : -1.0f;
        case LfoShape::sawtooth:
            return phase < 0.5f ? 2.0f * phase : 2.0f * phase - 2.0f;
        case LfoShape::sine:
        default:
            return lfoSine (phase);
    }
}

/** lfoShapeValue of each of `n` phases; `out` must not overlap `phases`. */
inline void lfoShapeValues (LfoShape shape, const float* phases, float* out, int n) noexcept
{
    const auto each = [phases, out, n] (auto shapeOf)
    {
        for (int i = 0; i < n; ++i)
            out[i] = shapeOf (phases[i]);
    };
    switch (shape)
    {
        case LfoShape::triangle: each ([] (float p) { return lfoShapeValue (LfoShape::triangle, p); }); break;
        case LfoShape::square: each ([] (float p) { return lfoShapeValue (LfoShape::square, p); }); break;
        case LfoShape::sawtooth: each ([] (float p) { return lfoShapeValue (LfoShape::sawtooth, p); }); break;
        case LfoShape::sine:
        default: lfoSines (phases, out, n); break;
    }
}

/** A phase accumulator with a linear 50 ms frequency glide. Each read returns the shape at the
    phase before the step, then advances the phase. */
struct LfoOscillator
{
    LfoShape shape = LfoShape::sine;
    float phase = 0.0f;
    float inverseSampleRate = 1.0f / 48000.0f;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> frequency { 440.0f };

    /** Phase 0, the glide re-armed for the rate, the frequency at `hz` without a glide. */
    void prepare (double sampleRate, float hz) noexcept
    {
        inverseSampleRate = (float) (1.0 / sampleRate);
        frequency.reset (sampleRate, 0.05);
        frequency.setCurrentAndTargetValue (hz);
        phase = 0.0f;
    }

    void setFrequency (float hz) noexcept { frequency.setTargetValue (hz); }

    /** The frequency stands at the one last set, gliding no more; the phase stays. */
    void snapFrequency() noexcept { frequency.setCurrentAndTargetValue (frequency.getTargetValue()); }

    float next() noexcept
    {
        const float value = lfoShapeValue (shape, phase);
        advance();
        return value;
    }

    /** One step of the phase, as next() takes it, for a value nobody reads. */
    void advance() noexcept { step (frequency.getNextValue() * inverseSampleRate); }

    /** The phases the next `n` calls of next() would read, stepping on past them (the same bits). */
    void takePhases (float* out, int n) noexcept
    {
        int i = 0;
        for (; i < n && frequency.isSmoothing(); ++i)
        {
            out[i] = phase;
            advance();
        }
        const float increment = frequency.getTargetValue() * inverseSampleRate;
        if (withinOneCycle (increment))
        {
            float p = phase;
#pragma GCC unroll 4
            for (; i < n; ++i)
            {
                out[i] = p;
                p = wrappedOnce (p + increment);
            }
            phase = p;
        }
        for (; i < n; ++i)
        {
            out[i] = phase;
            step (increment);
        }
    }

    /** What `n` calls of next() would give, in `out`; `scratch` holds `n` phases meanwhile. */
    void fill (float* out, float* scratch, int n) noexcept
    {
        takePhases (scratch, n);
        lfoShapeValues (shape, scratch, out, n);
    }

    /** `n` steps of the phase, as `n` calls of advance() take them. */
    void advance (int n) noexcept
    {
        for (; n > 0 && frequency.isSmoothing(); --n)
            advance();
        const float increment = frequency.getTargetValue() * inverseSampleRate;
        if (withinOneCycle (increment))
        {
            float p = phase;
            for (; n > 0; --n)
                p = wrappedOnce (p + increment);
            phase = p;
        }
        for (; n > 0; --n)
            step (increment);
    }

    /** Whether this oscillator takes the same phases as `other` from now on, as long as neither
        frequency changes: the same phase, the same steady frequency, the same rate. */
    bool movesWith (const LfoOscillator& other) const noexcept
    {
        return phase == other.phase && inverseSampleRate == other.inverseSampleRate && ! frequency.isSmoothing()
               && ! other.frequency.isSmoothing() && frequency.getTargetValue() == other.frequency.getTargetValue();
    }

private:
    /** Whether step (increment) keeps to wrappedOnce: from a phase in [0, 1) the sum stays
        below 2, so floor() is 1 or 0 and the phase never leaves [0, 1). */
    bool withinOneCycle (float increment) const noexcept { return increment >= 0.0f && increment < 1.0f && phase >= 0.0f && phase < 1.0f; }
    static float wrappedOnce (float p) noexcept { return p - (p >= 1.0f ? 1.0f : 0.0f); }

    void step (float increment) noexcept
    {
        phase += increment;
        if (phase >= 1.0f)
            phase -= std::floor (phase);
        if (! (phase >= 0.0f && phase < 1.0f))
            phase = 0.0f;
    }
};

/** The LFOs of the flanger and the phaser: per side one shape LFO (mode "Normal") and two
    sawtooth sweep voices (barberpole modes), voice B a quarter cycle ahead of voice A. The bank
    owns no parameter; its effect hands it plain numbers on the audio thread. */
class SweepLfoBank
{
public:
    SweepLfoBank()
    {
        for (auto& side : sweeps)
            for (auto& voice : side)
                voice.shape = LfoShape::sawtooth;
    }

    /** Installs shape 0..3 on both shape LFOs; any other index keeps the current shapes. */
    void setWaveform (int index) noexcept
    {
        if (index < 0 || index > 3)
            return;
        shapes[0].shape = shapes[1].shape = (LfoShape) index;
    }

    void setLeftRate (float hz) noexcept { setRate (0, hz); }
    void setRightRate (float hz) noexcept { setRate (1, hz); }

    /** Every LFO's frequency stands at the rate last set, gliding no more; the phases stay. */
    void snapRates() noexcept
    {
        for (int side = 0; side < 2; ++side)
        {
            shapes[side].snapFrequency();
            for (auto& voice : sweeps[side])
                voice.snapFrequency();
        }
    }

    /** Phases 0, frequencies at the rates without a glide, voice B of each side read ahead by a
        quarter of the side's period (at most 48000 samples). Not for the audio thread. */
    void prepare (double sampleRate, float leftRate, float rightRate) noexcept
    {
        const float rates[2] = { leftRate, rightRate };

        for (int side = 0; side < 2; ++side)
        {
            shapes[side].prepare (sampleRate, rates[side]);
            for (auto& voice : sweeps[side])
                voice.prepare (sampleRate, rates[side]);

            const double quarter = rates[side] > 0.0f ? (sampleRate / (double) rates[side]) * 0.25 : 0.0;
            const int lead = (int) std::min (quarter, (double) maxLead);
            for (int i = 0; i < lead; ++i)
                sweeps[side][1].next();
        }
    }

    float nextLeftShape() noexcept { return shapes[0].next(); }
    float nextRightShape() noexcept { return shapes[1].next(); }
    /** The right shape LFO steps on without a value (its side follows the left one). */
    void skipRightShape() noexcept { shapes[1].advance(); }

    /** The next `n` values of a side's shape LFO, as `n` calls of nextLeftShape() or
        nextRightShape() give them; `scratch` holds `n` floats meanwhile. */
    void fillShape (int side, float* out, float* scratch, int n) noexcept { shapes[side & 1].fill (out, scratch, n); }
    void skipRightShape (int n) noexcept { shapes[1].advance (n); }

    /** fillShape (0, out, scratch, n), then skipRightShape (n); a right LFO that moves with the
        left one takes its phase instead of stepping. */
    void fillLeftShapeSkippingRight (float* out, float* scratch, int n) noexcept
    {
        const bool inStep = shapes[1].movesWith (shapes[0]);
        shapes[0].fill (out, scratch, n);
        if (inStep)
            shapes[1].phase = shapes[0].phase;
        else
            shapes[1].advance (n);
    }

    float nextSweep (int side, int voice) noexcept { return sweeps[side & 1][voice & 1].next(); }

    /** Weight of a voice at sweep position p in [0, 1]: fades in over the first 18 % of the
        sweep and out over the last 18 %; symmetric in p and 1 - p. */
    static float voiceWeight (float p) noexcept
    {
        if (p > 0.82f)
            return 1.0f - (p - 0.82f) / 0.18f;
        if (p < 0.18f)
            return p / 0.18f;
        return 1.0f;
    }

    static float blendVoices (float y0, float p0, float y1, float p1) noexcept
    {
        const float w0 = voiceWeight (p0), w1 = voiceWeight (p1);
        return (y0 * w0 + y1 * w1) / std::max (w0 + w1, 0.001f);
    }

    /** The tempo-synchronised rate in Hz for a note-value choice index at a tempo. */
    static float rateForNote (int noteIndex, double bpm) noexcept
    {
        const auto i = qs::TempoSyncConstants::clampNoteValueIndex (noteIndex);
        return (float) ((double) qs::TempoSyncConstants::noteMultipliers[i] * (bpm / 60.0));
    }

    static constexpr int maxLead = 48000;

    const LfoOscillator& shapeOscillator (int side) const noexcept { return shapes[side & 1]; }
    const LfoOscillator& sweepOscillator (int side, int voice) const noexcept { return sweeps[side & 1][voice & 1]; }

private:
    void setRate (int side, float hz) noexcept
    {
        shapes[side].setFrequency (hz);
        for (auto& voice : sweeps[side])
            voice.setFrequency (hz);
    }

    LfoOscillator shapes[2];
    LfoOscillator sweeps[2][2];
};

} // namespace qs::dsp
