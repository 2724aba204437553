/*
 * Turns change marks into stored states. A mark, or a count in the processor's watch that has
 * moved, starts a one-second wait; the writeIfDue call that finds it over captures the state and
 * passes it to the sink. The standalone sink stores it as base64 text in the program's settings.
 */
#include "StandaloneStateWriter.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <utility>

namespace qs::gui
{

// The count starts at the watch's present value, so changes made before this writer existed cause
// no write.
StandaloneStateWriter::StandaloneStateWriter (juce::AudioProcessor& p, const qs::core::ProcessorWatch& w, Sink s)
    : processor (p), watch (w), changesSeen (w.changesSoFar()), sink (std::move (s))
{
    juce::Desktop::getInstance().addGlobalMouseListener (this);
}

StandaloneStateWriter::~StandaloneStateWriter()
{
    juce::Desktop::getInstance().removeGlobalMouseListener (this);
}

StandaloneStateWriter::Sink StandaloneStateWriter::standaloneSink()
{
    if (juce::PluginHostType::getPluginLoadedAs() != juce::AudioProcessor::wrapperType_Standalone)
        return {};

    return [] (const juce::MemoryBlock& state) {
        auto* holder = juce::StandalonePluginHolder::getInstance();

        if (holder == nullptr || holder->settings == nullptr)
            return false;

        // Where and how the program itself keeps the state when its window closes; the settings
        // file saves through the program's safe writer (StandaloneSettingsFile::write).
        holder->settings->setValue ("filterState", state.toBase64Encoding());

        if (auto* file = dynamic_cast<juce::PropertiesFile*> (holder->settings.get()))
            return file->saveIfNeeded();

        return true;
    };
}

bool StandaloneStateWriter::writeIfDue (juce::int64 nowMs)
{
    const auto changes = watch.changesSoFar();
    const bool processorChanged = std::exchange (changesSeen, changes) != changes;
    // Marks are consumed even during a wait, but only the first sets its start: marks at 0 and 900
    // ms give one write at about 1000 ms, which holds both changes.
    if ((changed.exchange (false, std::memory_order_relaxed) || processorChanged) && pendingSinceMs < 0)
        pendingSinceMs = nowMs;

    if (pendingSinceMs < 0 || nowMs - pendingSinceMs < delayMs || sink == nullptr)
        return false;

    // Cleared before the capture, so a later mark starts a new wait.
    pendingSinceMs = -1;
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    sink (state);
    ++numWrites;
    return true;
}

} // namespace qs::gui
