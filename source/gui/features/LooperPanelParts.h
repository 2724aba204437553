#pragma once

#include "gui/features/AudioFileActions.h"
#include "gui/features/LooperWaveformComponent.h"
#include "gui/kit/PanelControls.h"
#include "gui/kit/PulseTimer.h"
#include "gui/kit/qsCustomLookAndFeel.h"
#include "gui/kit/qsRandomizableSlider.h"
#include "gui/kit/qsTextButton.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <utility>
#include <vector>

struct TestAccess;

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

/** "REC 0:02" while recording, else "0:01 / 0:02": position, and length when not recording. */
juce::String timeText (bool recording, double positionSeconds, double lengthSeconds);

/** A waveform snapshot holding the peaks and the loop region of `source` (a loop slot or the
    test player, which keep them under the same names); the rest is the caller's. */
template <typename Source>
LooperWaveformComponent::WaveformState waveformOf (const Source& source)
{
    LooperWaveformComponent::WaveformState view;
    view.minPeaks = &source.peakMin;
    view.maxPeaks = &source.peakMax;
    view.numPeaks = source.peakCount;
    view.peaksDirty = source.peaksDirty.load();
    view.loopStart = source.regionStart.load();
    view.loopEnd = source.regionEnd.load();
    return view;
}

/** A snapshot's playing, recording and reversed flags from a loop slot's state. */
void showLoopState (LooperWaveformComponent::WaveformState& view, int slotState);

/** A looper panel's destructor: the panel and its children let go of the look-and-feel, which
    may be destroyed first. */
void releaseLookAndFeels (juce::Component& panel);

/** A gain knob of a looper panel: named, rotary, its value in dB below it, its tooltip, the
    pinch cursor. */
void dressGainKnob (qsRandomizableSlider& knob, const juce::String& name, const juce::String& tooltip);

/** A looper panel's display timer: 30 Hz (restarted) while the panel shows and is bound, else
    stopped. */
void runDisplayTimer (PulseTimer& timer, const juce::Component& panel, bool bound);

/** The loopers' load: the formats a take loads from, asked for in the chooser. */
AudioFileActions::Request loopLoadRequest();
/** Where the loopers' choosers start when no audio folder is remembered. */
juce::File documentsFolder();

/** One text button of a panel's transport table: what it shows and says, and either the trigger
    it pulses or the panel's own action on a click (a file button, clearing, sending). */
template <typename Panel>
struct ButtonRow
{
    TransportButton Panel::*button;
    juce::String text;
    const char* tooltip;
    const char* trigger;
    void (Panel::*click)() = nullptr;
};

/** What the buttons of the transport panels share: the table that sets them up, the pulse of a
    button's trigger on a click and the host's menu for that trigger on a right or Alt click,
    both through the panel's tree as it is at the click (nothing while the panel is unbound),
    and the lookup of a widget by the suffix of its parameter. A panel derives from it, passing
    its own tree pointer and the start of its parameter IDs. Message thread only. */
class PanelButtons : public ControlLookup<PanelButtons>
{
public:
    using MenuCallback = std::function<void (juce::RangedAudioParameter*, juce::Point<int>)>;

    /** `treeOfPanel` is the panel's member that holds its tree (read at each click); `idBase`
        is what the suffixes of `findControl` are appended to ("looper" for "looperPlay"). */
    PanelButtons (juce::AudioProcessorValueTreeState* const& treeOfPanel, juce::String idBase)
        : panelTree (treeOfPanel), parameterIdBase (std::move (idBase))
    {
    }

    void setParameterMenuCallback (MenuCallback callback) { parameterMenuCallback = std::move (callback); }

    /** The widget bound to the parameter `idBase` + `suffix`: a trigger button of the panel's
        table, or a control the panel added with `addControl`. Null when the panel has none. */
    juce::Component* findControl (const juce::String& suffix) const;

protected:
    ~PanelButtons() = default;

    /** Sets up the panel's buttons from its table: caption, tooltip, pointing hand, shown; a
        button with a trigger pulses it on a click, opens the host's menu for it on a right or
        Alt click and is found by its trigger's suffix; another runs its row's action on a click. */
    template <typename Panel>
    void setUpButtons (Panel& panel, const std::vector<ButtonRow<Panel>>& rows)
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
                b.onClick = [this, id] { pulseParameter (id); };
                b.onRightClickAt = b.onAltClickAt = [this, id] (juce::Point<int> at) { showContextMenuForButton (id, at); };
                addControl (id, b);
            }
            else if (row.click != nullptr)
            {
                b.onClick = [&panel, click = row.click] { (panel.*click)(); };
            }
        }
    }

    /** Makes `widget` the one `findControl` gives for the parameter `parameterID`. */
    void addControl (const juce::String& parameterID, juce::Component& widget) { widgetsByParameter.push_back ({ parameterID, &widget }); }

private:
    friend struct ::TestAccess;

    /** See `pulse`; nothing while unbound. */
    void pulseParameter (const juce::String& parameterID);
    /** The host's menu for the parameter; nothing without a callback, a tree or the parameter. */
    void showContextMenuForButton (const juce::String& parameterID, juce::Point<int> screenPosition);

    juce::AudioProcessorValueTreeState* const& panelTree;
    const juce::String parameterIdBase;
    MenuCallback parameterMenuCallback;
    std::vector<std::pair<juce::String, juce::Component*>> widgetsByParameter;
};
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
