#pragma once

// The gestures a host hears of, per parameter, on whatever thread they are made.

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <mutex>
#include <utility>

namespace testsupport
{
/** Counts the gestures begun and ended on each parameter of a processor. It listens to each
    parameter (lists the framework locks while it walks them): it joins while the audio thread
    sets values. */
class HeardGestures : private juce::AudioProcessorParameter::Listener
{
public:
    explicit HeardGestures (juce::AudioProcessor& p) : processor (p)
    {
        for (auto* parameter : processor.getParameters())
            parameter->addListener (this);
    }

    ~HeardGestures() override
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener (this);
    }

    int heardBegun (const juce::String& id) const { return count (id).first; }
    int heardEnded (const juce::String& id) const { return count (id).second; }
    int open (const juce::String& id) const { return heardBegun (id) - heardEnded (id); }

private:
    std::pair<int, int> count (const juce::String& id) const
    {
        const std::lock_guard<std::mutex> lock (countLock);
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr && ranged->paramID == id)
                return { begun[parameter->getParameterIndex()], ended[parameter->getParameterIndex()] };
        return {};
    }

    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int index, bool starting) override
    {
        const std::lock_guard<std::mutex> lock (countLock);
        ++(starting ? begun : ended)[index];
    }

    juce::AudioProcessor& processor;
    mutable std::mutex countLock;
    mutable std::map<int, int> begun, ended;
};
} // namespace testsupport
