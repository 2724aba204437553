#include "dsp/shared/ParameterConnection.h"

namespace qs::dsp
{

void ParameterConnection::connect (juce::AudioProcessorValueTreeState* newTree, const juce::String& prefix,
                                   juce::AudioProcessorValueTreeState::Listener* newListener)
{
    disconnect();

    tree = newTree;
    listener = newListener;
    const int count = size();
    fullIds.clearQuick();
    missingIds.clearQuick();

    for (int i = 0; i < count; ++i)
        fullIds.add (prefix + bindings[(size_t) i].suffix);

    if (tree == nullptr)
        return;

    for (const auto& id : fullIds)
        tree->addParameterListener (id, listener);

    for (int i = 0; i < count; ++i)
    {
        auto* raw = tree->getRawParameterValue (fullIds[i]);
        if (raw == nullptr)
        {
            missingIds.add (fullIds[i]);
            continue;
        }

        // The table holds the parameter's own ID, sharing its text: the tree passes that same
        // string to every change, which dispatch then finds by its address.
        if (auto* parameter = tree->getParameter (fullIds[i]))
            fullIds.set (i, parameter->paramID);

        const auto& b = bindings[(size_t) i];
        if (b.record != nullptr)
            b.record->setup (tree, fullIds[i]);
        take (b, raw->load());
    }

    changes.fetch_add (1, std::memory_order_release);
}

void ParameterConnection::startAt (const StartingValues& defaults, const std::atomic<bool>& enableSwitch)
{
    for (const auto& b : bindings)
    {
        if (b.flag == &enableSwitch)
            continue;
        if (const auto found = defaults.find (juce::String (b.suffix)); found != defaults.end())
            take (b, found->second);
    }
}

void ParameterConnection::disconnect()
{
    if (tree != nullptr)
        for (const auto& id : fullIds)
            tree->removeParameterListener (id, listener);

    tree = nullptr;
}

bool ParameterConnection::dispatch (const juce::String& parameterID, float newValue) noexcept
{
    // Only the rows connected so far: none before the first connect. A change the tree reports
    // carries the parameter's own ID, whose text a connected row shares: one pass comparing
    // addresses finds it (an effect of the parametric EQ's 166 rows would otherwise compare
    // characters with half of them at every change of an automated block). Any other string is
    // compared by its characters.
    const int count = fullIds.size();
    const auto text = parameterID.getCharPointer();
    int row = 0;
    while (row < count && fullIds.getReference (row).getCharPointer() != text)
        ++row;
    if (row == count)
    {
        row = 0;
        while (row < count && fullIds.getReference (row) != parameterID)
            ++row;
    }
    if (row == count)
        return false;

    take (bindings[(size_t) row], newValue);
    changes.fetch_add (1, std::memory_order_release);
    return true;
}

bool ParameterConnection::anyRecordOffsetByInstalledEngine() const noexcept
{
    const auto* e = ModulatedParam::engine;
    if (e == nullptr)
        return false;

    for (int i = 0; i < fullIds.size(); ++i)
        if (const auto* record = bindings[(size_t) i].record; record != nullptr && record->getOffsetFrom (e) != 0.0f)
            return true;

    return false;
}

void ParameterConnection::take (const ParamBinding& b, float value) noexcept
{
    if (b.record != nullptr && b.plain == nullptr)
        b.record->value = value;
    if (b.flag != nullptr)
        b.flag->exchange (value > 0.5f);
    if (b.plain != nullptr)
        b.plain->store (value);
}

} // namespace qs::dsp
