#pragma once

#include <atomic>

namespace qs::modulation
{

/** Process-wide: how many modulation engines stepped at least one modulator in their latest
    block. Only such an engine can publish a non-zero offset (an engine whose last modulator
    stops publishes 0 for every parameter in the block that stops it), so while the count is 0
    no parameter anywhere is modulated and a reader can take the base value without asking the
    engine installed on its thread. Each engine's audio thread changes the count when its own
    state flips; any thread may read it. */
class ModulationActivity
{
public:
    static bool anyEngineStepping() noexcept { return steppingEngines.load (std::memory_order_relaxed) != 0; }

    /** An engine's audio thread: its stepping state changed from `wasStepping` to `isStepping`. */
    static void engineChanged (bool wasStepping, bool isStepping) noexcept
    {
        if (wasStepping != isStepping)
            steppingEngines.fetch_add (isStepping ? 1 : -1, std::memory_order_relaxed);
    }

    ModulationActivity() = delete;

private:
    static inline std::atomic<int> steppingEngines { 0 };
};

} // namespace qs::modulation
