#include "EditorGestures.h"

namespace qs::gui
{

EditorGestures::EditorGestures (juce::AudioProcessor& p, qs::core::ProcessorWatch& watch)
    : processor (p), open ((size_t) p.getParameters().size(), false)
{
    watching = watch.watchGestures ([this] (int index, bool begins) {
        if (juce::isPositiveAndBelow (index, (int) open.size()))
            open[(size_t) index] = begins;
    });
}

EditorGestures::~EditorGestures()
{
    // Deaf first: the ends made below are the editor's own.
    watching.reset();

    const auto& parameters = processor.getParameters();
    for (size_t i = 0; i < open.size(); ++i)
        if (open[i] && (int) i < parameters.size())
            parameters[(int) i]->endChangeGesture();
}

} // namespace qs::gui
