#pragma once

#include "dsp/shared/BypassCrossfade.h"
#include "dsp/shared/LevelMeterTap.h"

#include <cstdint>

namespace qs::dsp
{

/** Nothing to do when an effect is switched on. */
struct NothingOnTurnOn
{
    void operator()() const noexcept {}
};

/** The block routine every effect shares: crossfade block start, input peak, the effect's own
    processing in place, output peak, crossfade pass. Blocks longer than the dry copies are
    taken in pieces, so an oversized block never overruns them. `right` is null for mono;
    `process` is called as process (left, right, numSamples). `onTurnOn` runs before the first
    processed block after the effect was off: an effect with latency clears (or primes from
    the crossfade's history) what it delays, so nothing from before it was switched off plays,
    and every effect whose settings glide lets its glides jump to the settings in force (its
    snapGlides), so what fades in is what its controls say, however they moved while it was off.
    With `processWhileOff` the effect also runs on blocks the crossfade leaves untouched (no
    crossfade pass then), as the noise gate does while it learns. `inputPeakBits`, when given, are
    the largest magnitude bits of the whole block as it is now (LevelMeterTap's measure): the
    input meter takes them instead of scanning the block again. Every block handed to `process`
    (or to `onTurnOn`) is noted in the crossfade (BypassCrossfade::takeProcessedSinceClear). */
template <typename Process, typename OnTurnOn = NothingOnTurnOn>
void processWithCrossfade (BypassCrossfade& crossfade, LevelMeterTap& meter, float* left, float* right,
                          int numSamples, Process&& process, OnTurnOn&& onTurnOn = {},
                          bool processWhileOff = false, const std::int32_t* inputPeakBits = nullptr) noexcept
{
    const int capacity = crossfade.capacity();
    int offset = 0;

    do
    {
        const int n = capacity > 0 ? (numSamples - offset < capacity ? numSamples - offset : capacity) : 0;
        float* l = left + offset;
        float* r = right != nullptr ? right + offset : nullptr;

        const bool processes = crossfade.beginBlock (l, r, n);

        if (processes || processWhileOff)
        {
            crossfade.processedSinceClear = true;
            if (crossfade.consumeTurnedOn())
                onTurnOn();

            const bool show = meter.showLevels.load (std::memory_order_relaxed);

            if (show)
                LevelMeterTap::storeIfFinite (meter.inputPeak, inputPeakBits != nullptr && n == numSamples
                                                                   ? LevelMeterTap::peakFromBits (*inputPeakBits)
                                                                   : LevelMeterTap::peakOf (l, r, n));

            process (l, r, n);

            if (show)
                LevelMeterTap::storeIfFinite (meter.outputPeak, LevelMeterTap::peakOf (l, r, n));

            if (processes)
                crossfade.endBlock (l, r, n);
        }

        offset += n;
    } while (offset < numSamples && capacity > 0);
}

} // namespace qs::dsp
