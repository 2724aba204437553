#include "dsp/shared/ModulatedParam.h"

#include "modulation/ParameterSlots.h"
#include "modulation/qsModulationEngine.h"

namespace qs::dsp
{


void ModulatedParam::setup (juce::AudioProcessorValueTreeState* tree, const juce::String& id)
{
    paramID = id;
    slot = qs::modulation::ParameterSlots::slotFor (id);

    if (tree == nullptr)
        return;

    if (auto* parameter = tree->getParameter (id))
    {
        const auto& range = parameter->getNormalisableRange();
        rangeStart = range.start;
        rangeEnd = range.end;
    }
}

bool ModulatedParam::attach (juce::AudioProcessorValueTreeState& tree, const juce::String& id)
{
    auto* raw = tree.getRawParameterValue (id);

    if (raw == nullptr)
        return false;

    value = raw->load();
    setup (&tree, id);
    return true;
}

float ModulatedParam::getOffsetFrom (const qs::modulation::qsModulationEngine* e) const noexcept
{
    if (e == nullptr)
        return 0.0f;

    // setup() gives a slot only to a non-empty ID, so a record with a slot skips the string (the
    // chain asks every record of every effect at each block start).
    if (slot >= 0)
        return e->getModulationOffset (slot);

    // A record whose ID was set without setup() has no slot and falls back to the lookup by ID.
    return paramID.isEmpty() ? 0.0f : e->getModulationOffset (paramID);
}

float ModulatedParam::getValueFromEngine (float v) const noexcept
{
    const auto* e = engine;

    if (e == nullptr || (slot < 0 && paramID.isEmpty()))
        return v;

    const float x = v + getOffsetFrom (e);

    if (x < rangeStart)
        return rangeStart;
    if (x > rangeEnd)
        return rangeEnd;
    return x;
}

float ModulatedParam::getNextSmoothedValue() noexcept
{
    smoother.setTargetValue (getValue());
    return smoother.getNextValue();
}

void ModulatedParam::resetSmoother (double sampleRate, double rampSeconds) noexcept
{
    smoother.reset (sampleRate, rampSeconds);
    smoother.setCurrentAndTargetValue (getValue());
}

} // namespace qs::dsp
