#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace qs::gui
{

/** The gestures the editor's controls begin on the processor's parameters (a knob or a graph's
    node held): those still open when the editor goes, closed while the user holds a control whose
    release never comes, end with it, and the host hears that end as any other. The editor builds
    it before its controls and destroys it after them, so that a control that ends its own gesture
    as it goes has done so first. Gestures begun on other threads are not the editor's. Message
    thread. */
class EditorGestures : private juce::AudioProcessorListener
{
public:
    explicit EditorGestures (juce::AudioProcessor& processor);
    ~EditorGestures() override;

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex) override;

    juce::AudioProcessor& processor;
    std::vector<bool> open;

    JUCE_DECLARE_NON_COPYABLE (EditorGestures)
};

} // namespace qs::gui
