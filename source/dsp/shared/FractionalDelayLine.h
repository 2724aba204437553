#pragma once

#include "dsp/shared/SampleGuards.h"

#include <algorithm>
#include <limits>
#include <vector>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace qs::dsp
{

/** One channel of delay with linear interpolation. Read before write: a sample written now
    comes out of read (D) exactly D samples later. Delays are limited to 1..maximum.
    The buffer keeps one slot ahead of the line that mirrors its last sample, so the older
    neighbour of a tap is always the slot before its newer one, also across the wrap. */
class FractionalDelayLine
{
public:
    /** Not for the audio thread. */
    void prepare (int maximumDelaySamples)
    {
        maxDelay = std::max (1, maximumDelaySamples);
        size = maxDelay + 2;
        buffer.assign ((size_t) size + 1, 0.0f);
        writeIndex = 0;
        wrapped = false;
    }

    /** Zeroes only what was written since the last clear (writes run on from the start until
        the line wraps), so clearing a line that is already empty touches none of its memory:
        a long line idle in a comparison slot costs nothing to clear, and its pages are not
        written (after the process forks, each page written first costs a page fault). */
    void clear() noexcept
    {
        const auto written = wrapped ? buffer.size() : std::min (buffer.size(), (size_t) writeIndex + 1);
        std::fill (buffer.begin(), buffer.begin() + (std::ptrdiff_t) written, 0.0f);
        writeIndex = 0;
        wrapped = false;
    }

    int getMaximumDelay() const noexcept { return maxDelay; }

    /** This line holds what `other` holds, as if it had been written the same samples; nothing
        when the two were prepared for different delays. Allocates nothing. */
    void copyFrom (const FractionalDelayLine& other) noexcept
    {
        if (other.buffer.size() != buffer.size())
            return;
        std::copy (other.buffer.begin(), other.buffer.end(), buffer.begin());
        writeIndex = other.writeIndex;
        wrapped = other.wrapped;
    }

    float read (float delaySamples) const noexcept
    {
        const float d = std::clamp (delaySamples, 1.0f, (float) maxDelay);
        const int whole = (int) d;
        const float fraction = d - (float) whole;

        const float* const x = samples() + newerIndex (writeIndex, size, 0, whole);
        return x[0] + fraction * (x[-1] - x[0]);
    }

    void write (float x) noexcept
    {
        samples()[writeIndex] = x;
        if (++writeIndex >= size)
        {
            buffer[0] = x;
            writeIndex = 0;
            wrapped = true;
        }
    }

    /** Whole samples of a delay as read() takes it. */
    int wholeSamples (float delaySamples) const noexcept { return (int) std::clamp (delaySamples, 1.0f, (float) maxDelay); }

    /** What read (delaySamples) would give for each of the next `n` samples if each were
        followed by a write; the same values, as long as the whole delay is at least `n`
        (nothing written meanwhile is read). */
    void readBlock (float delaySamples, float* out, int n) const noexcept
    {
        const float d = std::clamp (delaySamples, 1.0f, (float) maxDelay);
        const int whole = (int) d;
        const float fraction = d - (float) whole;
        const float* const data = samples();

        int a = writeIndex - whole;
        if (a < 0)
            a += size;

        for (int i = 0; i < n;)
        {
            const int piece = std::min (n - i, size - a);
            const float* const x = data + a;
            float* const o = out + i;
            for (int k = 0; k < piece; ++k)
                o[k] = x[k] + fraction * (x[k - 1] - x[k]);
            i += piece;
            a += piece;
            if (a >= size)
                a = 0;
        }
    }

    /** write() for each of `n` samples. */
    void writeBlock (const float* in, int n) noexcept
    {
        float* const data = samples();
        while (n > 0)
        {
            const int piece = std::min (n, size - writeIndex);
            std::copy (in, in + piece, data + writeIndex);
            in += piece;
            n -= piece;
            writeIndex += piece;
            if (writeIndex >= size)
            {
                buffer[0] = data[size - 1];
                writeIndex = 0;
                wrapped = true;
            }
        }
    }

    /** One channel of feedbackTaps(): its line, a delay per sample, and the samples it mixes
        into, in place. */
    struct FeedbackTap
    {
        FractionalDelayLine* line;
        const float* delays;
        float* io;
    };

    /** The taps of a feedback delay mixed into its input: for each of the next `n` samples and
        each of the `count` (1 or 2) taps, with x = finiteOrZero (io[i]):
        y = read (delays[i]); write (finiteOrZero (feedback * y + x)); io[i] = x * dryGain + y * wetGain,
        with the same bits as those calls one sample at a time. The lines must have the same
        length and write position (sameGeometry()); taps with the same delays array share the
        places they read. */
    static void feedbackTaps (const FeedbackTap* taps, int count, float feedback, float dryGain, float wetGain, int n) noexcept
    {
        const Gains gains { feedback, dryGain, wetGain };
        if (count == 2 && taps[0].delays == taps[1].delays)
            runFeedbackTaps<2, true> (taps, gains, n);
        else if (count == 2)
            runFeedbackTaps<2, false> (taps, gains, n);
        else
            runFeedbackTaps<1, false> (taps, gains, n);
    }

    bool sameGeometry (const FractionalDelayLine& other) const noexcept { return other.size == size && other.writeIndex == writeIndex; }

private:
    float* samples() noexcept { return buffer.data() + 1; }
    const float* samples() const noexcept { return buffer.data() + 1; }

    /** Where read() takes the newer sample of a whole delay (1..maximum) `ahead` samples into a
        run of writes from `writeIndex` that stays inside the buffer. */
    static int newerIndex (int writeIndex, int size, int ahead, int whole) noexcept
    {
        const int a = writeIndex + ahead - whole;
        return a < 0 ? a + size : a;
    }

    struct Gains
    {
        float feedback, dry, wet;
    };

    template <int Count, bool Shared>
    static void runFeedbackTaps (const FeedbackTap* taps, Gains gains, int n) noexcept
    {
        FractionalDelayLine& first = *taps[0].line;
        const int size = first.size;
        const float top = (float) first.maxDelay;
        float* data[(std::size_t) Count];
        const float* delays[(std::size_t) Count];
        float* io[(std::size_t) Count];
        for (int c = 0; c < Count; ++c)
        {
            data[c] = taps[c].line->samples();
            delays[c] = taps[c].delays;
            io[c] = taps[c].io;
        }

        // Sample k of the call, `ahead` samples into a run of writes from w.
        const auto tapOne = [&] (int w, int ahead, int k)
        {
            for (int c = 0; c < Count; ++c)
            {
                const float d = std::clamp (delays[c][k], 1.0f, top);
                const int whole = (int) d;
                const float* const at = data[c] + newerIndex (w, size, ahead, whole);
                const float y = at[0] + (d - (float) whole) * (at[-1] - at[0]);
                const float x = finiteOrZero (io[c][k]);
                data[c][w + ahead] = finiteOrZero (gains.feedback * y + x);
                io[c][k] = x * gains.dry + y * gains.wet;
            }
        };

        // Each run of writes ends at the end of the buffer at the latest.
        for (int from = 0; from < n;)
        {
            const int w = first.writeIndex;
            const int m = std::min (n - from, size - w);
            int i = 0;
#if defined(__SSE2__)
            const __m128 one = _mm_set1_ps (1.0f), topV = _mm_set1_ps (top);
            const __m128 fb = _mm_set1_ps (gains.feedback), dry = _mm_set1_ps (gains.dry), wet = _mm_set1_ps (gains.wet);
            const __m128i sizeV = _mm_set1_epi32 (size), lanes = _mm_setr_epi32 (0, 1, 2, 3);
            // Lane j reads nothing this group writes when its whole delay is at least j + 1.
            const __m128i lanesWritten = _mm_setr_epi32 (1, 2, 3, 4);
            const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
            const __m128 largest = _mm_set1_ps (std::numeric_limits<float>::max());
            const auto finiteV = [&] (__m128 v) { return _mm_and_ps (v, _mm_cmple_ps (_mm_and_ps (v, magnitude), largest)); };
            for (; i + 4 <= m; i += 4)
            {
                const int k = from + i;
                alignas (16) int newer[(std::size_t) Count][4];
                __m128 fraction[(std::size_t) Count];
                __m128i tooShort = _mm_setzero_si128();
                for (int c = 0; c < (Shared ? 1 : Count); ++c)
                {
                    const __m128 d = _mm_min_ps (_mm_max_ps (_mm_loadu_ps (delays[c] + k), one), topV);
                    const __m128i whole = _mm_cvttps_epi32 (d);
                    tooShort = _mm_or_si128 (tooShort, _mm_cmplt_epi32 (whole, lanesWritten));
                    fraction[c] = _mm_sub_ps (d, _mm_cvtepi32_ps (whole));
                    __m128i a = _mm_sub_epi32 (_mm_add_epi32 (_mm_set1_epi32 (w + i), lanes), whole);
                    a = _mm_add_epi32 (a, _mm_and_si128 (_mm_srai_epi32 (a, 31), sizeV));
                    _mm_store_si128 (reinterpret_cast<__m128i*> (newer[c]), a);
                }
                if (_mm_movemask_epi8 (tooShort) != 0)
                {
                    for (int j = 0; j < 4; ++j)
                        tapOne (w, i + j, k + j);
                    continue;
                }
                for (int c = 0; c < Count; ++c)
                {
                    const int* const at = newer[Shared ? 0 : c];
                    // Each lane's older and newer neighbours are adjacent: one 8-byte load.
                    const float* const x = data[c] - 1;
                    const __m128 p01 = _mm_loadh_pi (_mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (x + at[0])),
                                                     reinterpret_cast<const __m64*> (x + at[1]));
                    const __m128 p23 = _mm_loadh_pi (_mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (x + at[2])),
                                                     reinterpret_cast<const __m64*> (x + at[3]));
                    const __m128 older = _mm_shuffle_ps (p01, p23, _MM_SHUFFLE (2, 0, 2, 0));
                    const __m128 newerV = _mm_shuffle_ps (p01, p23, _MM_SHUFFLE (3, 1, 3, 1));
                    const __m128 y = _mm_add_ps (newerV, _mm_mul_ps (fraction[Shared ? 0 : c], _mm_sub_ps (older, newerV)));

                    const __m128 in = finiteV (_mm_loadu_ps (io[c] + k));
                    _mm_storeu_ps (data[c] + w + i, finiteV (_mm_add_ps (_mm_mul_ps (fb, y), in)));
                    _mm_storeu_ps (io[c] + k, _mm_add_ps (_mm_mul_ps (in, dry), _mm_mul_ps (y, wet)));
                }
            }
#endif
            for (; i < m; ++i)
                tapOne (w, i, from + i);

            from += m;
            for (int c = 0; c < Count; ++c)
            {
                FractionalDelayLine& line = *taps[c].line;
                line.writeIndex = w + m;
                if (line.writeIndex >= size)
                {
                    line.buffer[0] = data[c][size - 1];
                    line.writeIndex = 0;
                    line.wrapped = true;
                }
            }
        }
    }

    std::vector<float> buffer = std::vector<float> (4, 0.0f);
    int size = 3, maxDelay = 1, writeIndex = 0;
    /** The line has wrapped since the last clear: all of it may hold samples. */
    bool wrapped = false;
};

} // namespace qs::dsp
