#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace qs::core
{

/** Writes and reads the host state: one XML document with root "Parameters" inside the
    framework's binary wrapper. Data that is not such a document is ignored. */
class StateSerializer
{
public:
    static constexpr int formatVersion = 1;

    void setAPVTS (juce::AudioProcessorValueTreeState* tree) noexcept { apvts = tree; }

    void setUIScaleCallbacks (std::function<float()> getter, std::function<void (float)> setter)
    {
        getUIScale = std::move (getter);
        setUIScale = std::move (setter);
    }

    void setTabIndexCallbacks (std::function<int()> getter, std::function<void (int)> setter)
    {
        getTabIndex = std::move (getter);
        setTabIndex = std::move (setter);
    }

    void getStateInformation (juce::MemoryBlock& destData) const;
    void setStateInformation (const void* data, int sizeInBytes);

private:
    juce::AudioProcessorValueTreeState* apvts = nullptr;
    std::function<float()> getUIScale;
    std::function<void (float)> setUIScale;
    std::function<int()> getTabIndex;
    std::function<void (int)> setTabIndex;
};

} // namespace qs::core
