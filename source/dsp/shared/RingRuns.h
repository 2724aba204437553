#pragma once

namespace qs::dsp
{

/** Visits the positions start, start + 1, ... (numSamples of them) of a ring of `ringSize` as
    contiguous runs, at most two when numSamples <= ringSize: `visit (ringIndex, offset, length)`,
    where offset counts from the first position. `start` must lie in 0 .. ringSize - 1. */
template <typename Visit>
void forEachRingRun (int start, int numSamples, int ringSize, Visit&& visit) noexcept
{
    int position = start;
    for (int done = 0; done < numSamples;)
    {
        const int run = numSamples - done < ringSize - position ? numSamples - done : ringSize - position;
        visit (position, done, run);
        done += run;
        position += run;
        if (position == ringSize)
            position = 0;
    }
}

} // namespace qs::dsp
