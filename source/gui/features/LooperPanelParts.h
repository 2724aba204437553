#pragma once

#include "gui/kit/qsCustomLookAndFeel.h"
#include "gui/kit/qsTextButton.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

namespace qs::gui
{

/** A transport button of the looper panels and the test-audio player. Its text stays what the
    button means ("⏴", "⏵", "●", "↩"), but the UI font has none of these symbols, so they are
    drawn as shapes in the text colour: a triangle left or right, a disc, a return arrow. Any
    other text is drawn as text. */
class TransportButton : public qsTextButton
{
public:
    static const juce::String reverseGlyph, playGlyph, recordGlyph, returnGlyph;

    TransportButton() = default;
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    /** The shape for `text` inside `area`; empty for a text without one. */
    static juce::Path glyphPath (const juce::String& text, juce::Rectangle<float> area);
};

/** What the transport of the loopers and the test player shows, shared by their panels. */
namespace transport
{
/** The background colours of record, play and reverse for a state (0 stopped, 1 recording,
    2 playing, 3 playing reversed): red, green or blue for the one that runs, else the track. */
void showState (juce::Button& record, juce::Button& play, juce::Button& reverse, int state, const qsCustomLookAndFeel& lf);

/** The half- and double-speed buttons' texts and backgrounds for a speed index 0..4 (speeds
    0.25 … 4); false, changing nothing, for another index. */
bool showSpeed (juce::Button& half, juce::Button& twice, int speedIndex, const qsCustomLookAndFeel& lf);

/** "62:05": whole minutes, two-digit seconds; negative counts as 0. */
juce::String formatClock (double seconds);

/** A linear peak in dB with a floor of −100. */
float peakToDb (float peak) noexcept;

/** The trigger to 1 now (host notified) and back to 0 a message later, through the processor
    that owns `tree` when it is ours, so the reset is neither lost when the panel goes first nor
    run after the processor has gone; another processor's tree gets both edges at once. Nothing
    for an ID the tree lacks. */
void pulse (juce::AudioProcessorValueTreeState& tree, const juce::String& parameterID);

/** One text button of a panel's transport table: what it shows and says, and the trigger it
    pulses (none: the panel gives it a click of its own). */
template <typename Panel>
struct ButtonRow
{
    TransportButton Panel::*button;
    juce::String text;
    const char* tooltip;
    const char* trigger;
};

/** Sets up a panel's buttons from its table: caption, tooltip, pointing hand, shown; a button
    with a trigger pulses it on a click (`pulseTrigger (id)`) and opens the host's menu for it on
    a right or Alt click (`showMenu (id, screenPoint)`). */
template <typename Panel, typename Pulse, typename Menu>
void setUpButtons (Panel& panel, const std::vector<ButtonRow<Panel>>& rows, Pulse pulseTrigger, Menu showMenu)
{
    for (const auto& row : rows)
    {
        auto& b = panel.*row.button;
        b.setButtonText (row.text);
        b.setTooltip (row.tooltip);
        b.setMouseCursor (juce::MouseCursor::PointingHandCursor);
        panel.addAndMakeVisible (b);
        if (row.trigger != nullptr)
        {
            const juce::String id (row.trigger);
            b.onClick = [pulseTrigger, id] { pulseTrigger (id); };
            b.onRightClickAt = b.onAltClickAt = [showMenu, id] (juce::Point<int> at) { showMenu (id, at); };
        }
    }
}
} // namespace transport

/** Calls `onChange` whenever the watched component may have started or stopped showing: its own
    or an ancestor's visibility changed, or it moved onto or off a window. Panels start and stop
    their timers from it. */
class ShowingWatcher : private juce::ComponentMovementWatcher
{
public:
    ShowingWatcher (juce::Component& watched, std::function<void()> onChange)
        : juce::ComponentMovementWatcher (&watched), callback (std::move (onChange))
    {
    }

private:
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;
    void componentMovedOrResized (bool, bool) override {}
    void componentPeerChanged() override { callback(); }
    void componentVisibilityChanged() override { callback(); }

    std::function<void()> callback;
};

} // namespace qs::gui
