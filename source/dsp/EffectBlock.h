#pragma once

#include "BypassCrossfade.h"
#include "LevelMeterTap.h"

namespace qs::dsp
{

/** The block routine every effect shares: crossfade block start, input peak, the effect's own
    processing in place, output peak, crossfade pass. Blocks longer than the dry copies are
    taken in pieces, so an oversized block never overruns them. `right` is null for mono;
    `process` is called as process (left, right, numSamples). */
template <typename Process>
void processWithCrossfade (BypassCrossfade& crossfade, LevelMeterTap& meter, float* left, float* right,
                          int numSamples, Process&& process) noexcept
{
    const int capacity = crossfade.capacity();
    int offset = 0;

    do
    {
        const int n = capacity > 0 ? (numSamples - offset < capacity ? numSamples - offset : capacity) : 0;
        float* l = left + offset;
        float* r = right != nullptr ? right + offset : nullptr;

        if (crossfade.beginBlock (l, r, n))
        {
            const bool show = meter.showLevels.load (std::memory_order_relaxed);

            if (show)
                LevelMeterTap::storeIfFinite (meter.inputPeak, LevelMeterTap::peakOf (l, r, n));

            process (l, r, n);

            if (show)
                LevelMeterTap::storeIfFinite (meter.outputPeak, LevelMeterTap::peakOf (l, r, n));

            crossfade.endBlock (l, r, n);
        }

        offset += n;
    } while (offset < numSamples && capacity > 0);
}

} // namespace qs::dsp
