#include "EditorGestures.h"

#include <algorithm>

namespace qs::gui
{

EditorGestures::EditorGestures (juce::AudioProcessor& p, qs::core::ProcessorWatch& watch)
    : processor (p), gestures ((size_t) p.getParameters().size())
{
    watching = watch.watchGestures ([this] (int index, bool begins) { heard (index, begins); });
}

EditorGestures::~EditorGestures()
{
    // Deaf first: the ends made below are the editor's own.
    watching.reset();

    for (size_t i = 0; i < gestures.size(); ++i)
    {
        if (auto* source = gestures[i].source.get())
            source->removeWatcher (*this);
        if (gestures[i].open)
            endGesture ((int) i);
    }
}

void EditorGestures::heard (int index, bool begins)
{
    if (! juce::isPositiveAndBelow (index, (int) gestures.size()))
        return;

    auto& g = gestures[(size_t) index];
    auto* before = g.source.get();
    g.open = begins;
    g.source = begins ? GestureSource::pressing() : nullptr;

    if (auto* source = g.source.get())
        source->addWatcher (*this);
    // A press none of whose gestures is open any more need not be watched.
    if (before != nullptr && before != g.source.get()
        && std::none_of (gestures.begin(), gestures.end(), [before] (const Open& o) { return o.source.get() == before; }))
        before->removeWatcher (*this);
}

void EditorGestures::sourceWentAway (GestureSource& source)
{
    source.removeWatcher (*this);
    for (size_t i = 0; i < gestures.size(); ++i)
    {
        if (gestures[i].source.get() != &source)
            continue;
        gestures[i].source = nullptr;
        // Still open: the control's binding went before it and could not end it.
        if (gestures[i].open)
        {
            gestures[i].open = false;
            endGesture ((int) i);
        }
    }
}

void EditorGestures::endGesture (int index)
{
    const auto& parameters = processor.getParameters();
    if (index < parameters.size())
        parameters[index]->endChangeGesture();
}

} // namespace qs::gui
