#include "EditorGestures.h"

#include "dsp/shared/MessageThreadCheck.h"

namespace qs::gui
{

EditorGestures::EditorGestures (juce::AudioProcessor& p) : processor (p), open ((size_t) p.getParameters().size(), false)
{
    processor.addListener (this);
}

EditorGestures::~EditorGestures()
{
    processor.removeListener (this);

    const auto& parameters = processor.getParameters();
    for (size_t i = 0; i < open.size(); ++i)
        if (open[i] && (int) i < parameters.size())
            parameters[(int) i]->endChangeGesture();
}

void EditorGestures::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    if (juce::isPositiveAndBelow (index, (int) open.size()) && qs::dsp::MessageThreadCheck::isMessageThreadOrAsk())
        open[(size_t) index] = true;
}

void EditorGestures::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    if (juce::isPositiveAndBelow (index, (int) open.size()) && qs::dsp::MessageThreadCheck::isMessageThreadOrAsk())
        open[(size_t) index] = false;
}

} // namespace qs::gui
