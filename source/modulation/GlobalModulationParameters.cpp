/*
 * Routes four tree parameters to the engine's global setters through one table. The constructor
 * copies each row into a follower, registers it as a listener and hands over the current value;
 * later changes take the same function through `parameterChanged`.
 */
#include "GlobalModulationParameters.h"

#include <cmath>
#include <iterator>
#include <tuple>

namespace qs::modulation
{

namespace
{
struct Row
{
    const char* id;
    void (*hand) (qsModulationEngine&, float) noexcept;
};

// The tree delivers floats: the switch counts as on from 0.5, and the index is rounded because a
// cast would turn 6.9999 into 6 instead of 7.
const Row rows[] = {
    { "globalModRate", [] (qsModulationEngine& e, float v) noexcept { e.setGlobalRate (v); } },
    { "globalModSmoothing", [] (qsModulationEngine& e, float v) noexcept { e.setGlobalSmoothing (v); } },
    { "globalModTempoSync", [] (qsModulationEngine& e, float v) noexcept { e.setGlobalTempoSync (v >= 0.5f); } },
    { "globalModNoteValue", [] (qsModulationEngine& e, float v) noexcept { e.setGlobalNoteValueIndex ((int) std::lround (v)); } },
};
} // namespace

GlobalModulationParameters::GlobalModulationParameters (juce::AudioProcessorValueTreeState& t, qsModulationEngine& engine)
    : tree (t)
{
    static_assert (std::size (rows) == std::tuple_size_v<decltype (followers)>);

    for (size_t i = 0; i < followers.size(); ++i)
    {
        auto& follower = followers[i];
        follower.id = rows[i].id;
        follower.hand = rows[i].hand;
        follower.engine = &engine;
        // The fields above must be set first, since a callback may use `hand` and `engine` once
        // registered.
        tree.addParameterListener (follower.id, &follower);

        const auto* value = tree.getRawParameterValue (follower.id);
        jassert (value != nullptr);
        if (value != nullptr)
            follower.hand (engine, value->load());
    }
}

GlobalModulationParameters::~GlobalModulationParameters()
{
    for (auto& follower : followers)
        tree.removeParameterListener (follower.id, &follower);
}

} // namespace qs::modulation
