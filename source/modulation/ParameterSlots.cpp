/*
 * Keeps one map from parameter ID to number for the whole process. All three functions lock the
 * same mutex, and only `slotFor` adds entries.
 */
#include "ParameterSlots.h"

#include <mutex>
#include <unordered_map>

namespace qs::modulation
{

namespace
{
struct StringHash
{
    size_t operator() (const juce::String& s) const noexcept { return (size_t) s.hash(); }
};

struct Registry
{
    std::mutex mutex;
    std::unordered_map<juce::String, int, StringHash> slots;
};

Registry& registry()
{
    // Built on first use, so calls made during static initialisation find it ready.
    static Registry r;
    return r;
}
} // namespace

int ParameterSlots::slotFor (const juce::String& id)
{
    if (id.isEmpty())
        return -1;

    auto& r = registry();
    const std::lock_guard<std::mutex> guard (r.mutex);
    // Nothing is erased, so the size is the next free number: with three IDs stored, a new one
    // gets 3, while `emplace` leaves a known ID's number alone.
    const auto next = (int) r.slots.size();
    return r.slots.emplace (id, next).first->second;
}

int ParameterSlots::find (const juce::String& id)
{
    if (id.isEmpty())
        return -1;

    auto& r = registry();
    const std::lock_guard<std::mutex> guard (r.mutex);
    const auto it = r.slots.find (id);
    return it != r.slots.end() ? it->second : -1;
}

int ParameterSlots::size()
{
    auto& r = registry();
    const std::lock_guard<std::mutex> guard (r.mutex);
    return (int) r.slots.size();
}

} // namespace qs::modulation
