#pragma once

#include "core/ProcessorWatch.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace qs::gui
{

/** The gestures the editor's controls begin on the processor's parameters (a knob or a graph's
    node held): those still open when the editor goes, closed while the user holds a control whose
    release never comes, end with it, and the host hears that end as any other. The editor builds
    it before its controls and destroys it after them, so that a control that ends its own gesture
    as it goes has done so first; each gesture begun is ended once, whether the editor goes on the
    message thread or on a host thread that holds the message manager's lock. It hears the
    gestures through the processor's watch, never as one of the processor's listeners (see
    ProcessorWatch). Gestures begun on other threads are not the editor's. Message thread, or a
    thread holding the message manager's lock. */
class EditorGestures
{
public:
    EditorGestures (juce::AudioProcessor& processor, qs::core::ProcessorWatch& watch);
    ~EditorGestures();

private:
    juce::AudioProcessor& processor;
    std::vector<bool> open;
    qs::core::ProcessorWatch::Gestures::Subscription watching;

    JUCE_DECLARE_NON_COPYABLE (EditorGestures)
};

} // namespace qs::gui
