#pragma once

#include <atomic>

namespace qs::dsp
{

/** Keeps values derived from several parameters right when those parameters change on several
    threads at once (editor and host automation): a computation that overlapped a newer change
    runs again, so the last result written always stands on the newest inputs. */
class DerivedValueUpdate
{
public:
    /** Call after storing a changed input, before recomputing. */
    void inputChanged() noexcept { changes.fetch_add (1); }

    template <typename Compute>
    void recompute (Compute&& compute) noexcept
    {
        unsigned seen;
        do
        {
            seen = changes.load();
            compute();
        } while (changes.load() != seen);
    }

private:
    std::atomic<unsigned> changes { 0 };
};

} // namespace qs::dsp
