#pragma once

#include "gui/kit/PulseTimer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace qs::gui
{
namespace detail
{
/** Made before the box that shows it and deleted after it. */
struct CallOutBoxContent
{
    std::unique_ptr<juce::Component> ownedContent;
};
} // namespace detail

/** A call-out box that owns the component it shows, opened as the framework's asynchronously
    launched box is: modal, deleting itself and its content once dismissed, and dismissed when
    another program comes to the front. Unlike that box, which its modal callback owns, this one
    belongs to nobody else: whoever opened it may delete it at once, so that a window closing with
    its pop-up open takes the pop-up with it before what the pop-up paints with goes.
    Message thread. */
class OwnedCallOutBox : private detail::CallOutBoxContent, public juce::CallOutBox
{
public:
    /** Opens `content` in a box pointing at `area`: inside `parent`, in its coordinates, or on
        the desktop, in screen coordinates, when `parent` is null. */
    static juce::CallOutBox& launch (std::unique_ptr<juce::Component> content, juce::Rectangle<int> area, juce::Component* parent);

    ~OwnedCallOutBox() override;

private:
    OwnedCallOutBox (std::unique_ptr<juce::Component> content, juce::Rectangle<int> area, juce::Component* parent);

    /** Dismisses the box once this program is no longer in front. */
    struct ForegroundWatch : PulseTimer
    {
        explicit ForegroundWatch (OwnedCallOutBox& b) : box (b) {}
        ~ForegroundWatch() override { stopTimer(); }
        void timerCallback() override;
        OwnedCallOutBox& box;
    };
    ForegroundWatch foregroundWatch { *this };

    JUCE_DECLARE_NON_COPYABLE (OwnedCallOutBox)
};

} // namespace qs::gui
