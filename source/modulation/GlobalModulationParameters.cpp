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
        follower.value = tree.getRawParameterValue (follower.id);
        jassert (follower.value != nullptr);
        tree.addParameterListener (follower.id, &follower);
    }

    apply();
}

GlobalModulationParameters::~GlobalModulationParameters()
{
    for (auto& follower : followers)
        tree.removeParameterListener (follower.id, &follower);
}

void GlobalModulationParameters::apply() noexcept
{
    for (auto& follower : followers)
        if (follower.value != nullptr)
            follower.hand (*follower.engine, follower.value->load());
}

} // namespace qs::modulation
