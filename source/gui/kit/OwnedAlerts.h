#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace qs::gui
{

/** The message boxes one owner opens (the editor, a panel's file actions, the theme editor),
    each shown as the framework's asynchronous boxes are: the look-and-feel's alert window, modal,
    deleted once answered. Those still open when the owner goes close with it, and their answers
    are dropped: no box outlives what it was opened for. Message thread. */
class OwnedAlerts
{
public:
    OwnedAlerts() = default;
    ~OwnedAlerts();

    /** Shows a box; `done` (may be empty) gets the result of the button pressed: 1 for the first
        of two, 0 for the last, and 0 for the only one. */
    void show (const juce::MessageBoxOptions& options, std::function<void (int)> done = {});
    /** A message with one "OK". */
    void tell (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message);
    /** A question with two buttons; the answer is true for `yes`. */
    void ask (const juce::String& title, const juce::String& message, const juce::String& yes, const juce::String& no,
              std::function<void (bool)> answer);

    /** Closes every box still open; none of their answers comes. */
    void closeAll();

private:
    std::vector<juce::Component::SafePointer<juce::Component>> boxes;
    /** Answers come only while this lives. */
    std::shared_ptr<bool> listening = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE (OwnedAlerts)
};

} // namespace qs::gui
