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

private:
    std::vector<float> buffer = std::vector<float> (3, 0.0f);
    int size = 3, maxDelay = 1, writeIndex = 0;
};

} // namespace qs::dsp
