#include "EditorGestures.h"

#include <algorithm>
#include <utility>

namespace qs::gui
{

EditorGestures::EditorGestures (juce::AudioProcessor& p, qs::core::ProcessorWatch& watch)
    : processor (p), gestures ((size_t) p.getParameters().size())
{
    watching = watch.watchGestures ([this] (int index, bool begins) { heard (index, begins); });
}

EditorGestures::~EditorGestures()
{
    // Deaf first: the ends made below are the editor's own (those of presses gone among them).
    watching.reset();
    cancelPendingUpdate();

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
    if (begins)
        ++g.begun;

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
        // Still open: the control's binding went before it and could not end it, or the gesture
        // is another control's, begun during the press, whose value took this control away and
        // whose binding ends it in a moment. Whichever end has not come once the loop turns is
        // made then.
        if (gestures[i].open)
        {
            leftOpen.push_back ({ (int) i, gestures[i].begun });
            triggerAsyncUpdate();
        }
    }
}

void EditorGestures::handleAsyncUpdate()
{
    const auto ending = std::exchange (leftOpen, {});
    for (const auto& e : ending)
    {
        auto& g = gestures[(size_t) e.index];
        // The same gesture, still open: no one else will end it.
        if (g.open && g.begun == e.begun)
        {
            g.open = false;
            endGesture (e.index);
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
