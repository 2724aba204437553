#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace testsupport
{

struct OwnedContent
{
    std::unique_ptr<juce::Component> ownedContent;
};

/** A call-out box inside a parent component instead of on the desktop (tests need no window
    manager and no keyboard focus) that owns its content and deletes itself once dismissed, as the
    framework's asynchronously launched boxes do. */
class TestCallOutBox : private OwnedContent, public juce::CallOutBox
{
public:
    TestCallOutBox (std::unique_ptr<juce::Component> c, juce::Rectangle<int> area, juce::Component& parent)
        : OwnedContent { std::move (c) }, juce::CallOutBox (*ownedContent, area, &parent)
    {
    }

    static juce::CallOutBox& launch (std::unique_ptr<juce::Component> c, juce::Rectangle<int> area, juce::Component& parent)
    {
        return *new TestCallOutBox (std::move (c), area, parent);
    }

    void handleCommandMessage (int id) override
    {
        juce::CallOutBox::handleCommandMessage (id);
        if (! isVisible())
            juce::MessageManager::callAsync ([self = juce::Component::SafePointer<juce::Component> (this)] { delete self.getComponent(); });
    }
};

} // namespace testsupport
