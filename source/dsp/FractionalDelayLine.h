#pragma once

#include <algorithm>
#include <vector>

namespace qs::dsp
{

/** One channel of delay with linear interpolation. Read before write: a sample written now
    comes out of read (D) exactly D samples later. Delays are limited to 1..maximum. */
class FractionalDelayLine
{
public:
    /** Not for the audio thread. */
    void prepare (int maximumDelaySamples)
    {
        maxDelay = std::max (1, maximumDelaySamples);
        size = maxDelay + 2;
        buffer.assign ((size_t) size, 0.0f);
        writeIndex = 0;
    }

    void clear() noexcept
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        writeIndex = 0;
    }

    int getMaximumDelay() const noexcept { return maxDelay; }

    float read (float delaySamples) const noexcept
    {
        const float d = std::clamp (delaySamples, 1.0f, (float) maxDelay);
        const int whole = (int) d;
        const float fraction = d - (float) whole;

        int a = writeIndex - whole;
        if (a < 0)
            a += size;
        const int b = a > 0 ? a - 1 : size - 1;
        const float x0 = buffer[(size_t) a];
        return x0 + fraction * (buffer[(size_t) b] - x0);
    }

    void write (float x) noexcept
    {
        buffer[(size_t) writeIndex] = x;
        if (++writeIndex >= size)
            writeIndex = 0;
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
        const float* const data = buffer.data();

        int a = writeIndex - whole;
        if (a < 0)
            a += size;

        int i = 0;
        while (i < n)
        {
            if (a == 0)
            {
                // The older neighbour of the first place is the last one.
                const float x0 = data[0];
                out[i++] = x0 + fraction * (data[size - 1] - x0);
                a = 1;
                continue;
            }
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

    /** Where the taps of locateTaps() read: for each, its newer and older sample and the
        fraction between them. Good for every line with the same length and write position. */
    struct TapPlaces
    {
        static constexpr int capacity = 64;
        int newer[capacity], older[capacity];
        float fraction[capacity];
        int writeIndex = -1, size = 0;
    };

    /** Places of read (delays[i]) before the i-th of the next `n` writes (n <= capacity), for
        delays that each vary; the same values, as long as every whole delay is at least `n`
        (nothing written meanwhile is read). */
    void locateTaps (const float* delays, TapPlaces& places, int n) const noexcept
    {
        const float top = (float) maxDelay;
        const int from = writeIndex, length = size;
        for (int i = 0; i < n; ++i)
        {
            const float d = std::clamp (delays[i], 1.0f, top);
            const int whole = (int) d;
            places.fraction[i] = d - (float) whole;

            int a = from + i - whole;
            a += a < 0 ? length : 0;
            a -= a >= length ? length : 0;
            places.newer[i] = a;
            places.older[i] = a > 0 ? a - 1 : length - 1;
        }
        places.writeIndex = writeIndex;
        places.size = size;
    }

    /** Whether places located on this line or on another serve this one now. */
    bool canRead (const TapPlaces& places) const noexcept { return places.writeIndex == writeIndex && places.size == size; }

    /** The taps at `places` (canRead (places) must hold): what read() gives for each. */
    void readTaps (const TapPlaces& places, float* out, int n) const noexcept
    {
        const float* const data = buffer.data();
        for (int i = 0; i < n; ++i)
        {
            const float x0 = data[places.newer[i]];
            out[i] = x0 + places.fraction[i] * (data[places.older[i]] - x0);
        }
    }

    /** write() for each of `n` samples. */
    void writeBlock (const float* in, int n) noexcept
    {
        while (n > 0)
        {
            const int piece = std::min (n, size - writeIndex);
            std::copy (in, in + piece, buffer.begin() + writeIndex);
            in += piece;
            n -= piece;
            writeIndex += piece;
            if (writeIndex >= size)
                writeIndex = 0;
        }
    }

private:
    std::vector<float> buffer = std::vector<float> (3, 0.0f);
    int size = 3, maxDelay = 1, writeIndex = 0;
};

} // namespace qs::dsp
