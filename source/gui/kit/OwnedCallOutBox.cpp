/*
 * Opens a call-out box on the heap, to be deleted by the modal manager or earlier by its opener; a
 * 200 ms timer dismisses it when the process leaves the foreground.
 */
#include "OwnedCallOutBox.h"

namespace qs::gui
{

juce::CallOutBox& OwnedCallOutBox::launch (std::unique_ptr<juce::Component> content, juce::Rectangle<int> area, juce::Component* parent)
{
    jassert (content != nullptr);
    return *new OwnedCallOutBox (std::move (content), area, parent);
}

OwnedCallOutBox::OwnedCallOutBox (std::unique_ptr<juce::Component> c, juce::Rectangle<int> area, juce::Component* parent)
    : detail::CallOutBoxContent { std::move (c) }, juce::CallOutBox (*ownedContent, area, parent)
{
    setVisible (true);
    enterModalState (true, nullptr, true); // dismissed, it deletes itself
    foregroundWatch.startTimer (200);
}

OwnedCallOutBox::~OwnedCallOutBox()
{
    // Stopped before any member goes, so no tick dismisses a half-destroyed box.
    foregroundWatch.stopTimer();
}

void OwnedCallOutBox::ForegroundWatch::timerCallback()
{
    if (! juce::Process::isForegroundProcess())
        box.dismiss();
}

} // namespace qs::gui
