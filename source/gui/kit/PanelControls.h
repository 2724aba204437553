#pragma once

#include "HpLpControl.h"
#include "TempoSyncControl.h"
#include "TwoValueRotarySlider.h"
#include "qsCustomLookAndFeel.h"
#include "qsRandomizableButton.h"
#include "qsRandomizableComboBox.h"
#include "qsRandomizableSlider.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

class qsRandomizationController;
class qsRandomizationManager;

namespace qs::gui
{

/** One coordinate of a panel layout, written as the sum the layout rule scales: each term is
    multiplied by the UI scale and truncated on its own before the terms are added, so
    "5 + 5 + knob" is 7 + 7 + 90 = 104 at scale 1.5, not int(70 × 1.5). A term is a length in
    unscaled pixels (negative ones subtract) or one of the look-and-feel's metrics below. */
class ScaledLength
{
public:
    static constexpr int knob = 1 << 20;          // int(knobSize × s)
    static constexpr int control = knob + 1;      // int(titleBarButtonSize × s), the control height
    static constexpr int twoValueW = knob + 2;    // int(twoValueKnobWidth × s)
    static constexpr int twoValueH = knob + 3;    // int(twoValueKnobHeight × s)

    ScaledLength (std::initializer_list<int> addends = {});
    int at (const qsCustomLookAndFeel& lf) const;
    /** This length with more terms after it. */
    ScaledLength plus (std::initializer_list<int> addends) const;

private:
    std::array<int, 16> terms {};
    int count = 0;
};

/** x of the n-th control (from 0) of the family's control row: 5 + 5, then a knob and a gap of 5
    for each control before it. */
ScaledLength knobColumn (int n);

/** Where a control sits in its panel (scaled as `ScaledLength` says). */
struct ControlPlace
{
    ScaledLength x, y, w, h;
    juce::Rectangle<int> at (const qsCustomLookAndFeel& lf) const;
};

enum class ControlKind
{
    knob,
    toggle,
    combo,
    twoValue,
    tempoSync, // a TempoSyncControl: its four knobs are registered one by one
    hpLp       // an HpLpControl: its two-value knob and its Q knob
};

/** One row of a panel's control table: the widget, the parameter suffix it is bound to (the
    panel's ID base completes it), what it shows and where it sits, and how the panel treats it.
    The builders below fill the fields each kind uses. */
struct ControlRow
{
    ControlKind kind = ControlKind::knob;
    juce::Component* widget = nullptr;
    juce::String suffix;      // the parameter; a two-value knob's lower thumb
    juce::String upperSuffix; // a two-value knob's upper thumb
    juce::String caption;     // knob name, toggle text, two-value label
    juce::String valueSuffix;
    juce::String tooltip;
    ControlPlace place;
    juce::StringArray items; // combo items, in parameter order
    int firstItemId = 1;     // item ID of the first item
    int itemIdStep = 1;      // the next items' IDs follow on by this much
    int boxWidth = 70;       // value box below a knob, unscaled
    int decimals = 1;        // two-value value texts
    bool registered = true;  // false: randomisation and reset by tags never reach it
    bool resetByInit = true; // false: the panel's reset leaves it as it is
    // Tempo-sync rows: the suffixes after "Left"/"Right" follow from the control's mode.
    juce::String syncSuffix, linkSuffix;
    std::function<double()> tempo;

    ControlRow& unregistered()
    {
        registered = false;
        return *this;
    }
    ControlRow& keptByInit()
    {
        resetByInit = false;
        return *this;
    }
    ControlRow& valueBox (int width)
    {
        boxWidth = width;
        return *this;
    }
    /** Item IDs that go up by `step` from the first (a combo whose IDs are the values it shows). */
    ControlRow& itemIdsEvery (int step)
    {
        itemIdStep = step;
        return *this;
    }
};

ControlRow knobRow (qsRandomizableSlider& knob, const juce::String& suffix, const juce::String& name, const juce::String& valueSuffix,
                    ControlPlace place, const juce::String& tooltip);
ControlRow toggleRow (qsRandomizableButton& toggle, const juce::String& suffix, const juce::String& text, ControlPlace place,
                      const juce::String& tooltip);
ControlRow comboRow (qsRandomizableComboBox& combo, const juce::String& suffix, const juce::StringArray& items, ControlPlace place,
                     const juce::String& tooltip, int firstItemId = 1);
ControlRow twoValueRow (TwoValueRotarySlider& knob, const juce::String& lowerSuffix, const juce::String& upperSuffix,
                        const juce::String& label, const juce::String& valueSuffix, int decimals, ControlPlace place,
                        const juce::String& tooltip);
/** Rates or times: suffixes "Left"/"Right" + "Rate" (or "Time") and + "NoteValue". */
ControlRow tempoSyncRow (qs::TempoSyncControl& control, const juce::String& syncSuffix, const juce::String& linkSuffix,
                         std::function<double()> tempo, ControlPlace place);
/** Suffixes "HPFFreq", "LPFFreq" and "FilterQ". */
ControlRow hpLpRow (qs::HpLpControl& control, ControlPlace place);

/** Gives a panel the typed `control<Widget> (suffix)`: its own `findControl (suffix)` as the
    widget type the caller knows it has. The control must exist. */
template <typename Panel>
struct ControlLookup
{
    template <typename Widget>
    Widget& control (const juce::String& suffix)
    {
        return typed<Widget> (static_cast<Panel&> (*this).findControl (suffix));
    }
    template <typename Widget>
    Widget& control (const juce::String& suffix) const
    {
        return typed<Widget> (static_cast<const Panel&> (*this).findControl (suffix));
    }

private:
    template <typename Widget>
    static Widget& typed (juce::Component* widget)
    {
        auto* found = dynamic_cast<Widget*> (widget);
        jassert (found != nullptr);
        return *found;
    }
};

/** The controls of one panel, built from its table: adds and dresses each widget, binds it to its
    parameter, gives it its randomisation record (parameter ID, tags, default, lock map) and
    registers it, resets it to its default, and lays it out. Compound rows stand for the
    widgets inside them. Attachments are released before the widgets go (`releaseAttachments`,
    or the destructor). Message thread. */
class PanelControls
{
public:
    /** One widget that randomisation sees: a knob, toggle, combo box or two-value knob. */
    struct Element
    {
        juce::Component* widget = nullptr;
        ControlKind kind = ControlKind::knob; // knob, toggle, combo or twoValue
        juce::String id, upperId;             // full parameter IDs once bound (upperId: two-value only)
        bool registered = true;
        const ControlRow* row = nullptr;
    };

    PanelControls() = default;
    ~PanelControls();

    /** Adds each row's widget to `parent`, dressed as its row says. */
    void build (juce::Component& parent, std::vector<ControlRow> rows);
    /** Binds every row to `idBase` + its suffix, replacing earlier attachments. */
    void attach (juce::AudioProcessorValueTreeState& tree, const juce::String& idBase);
    /** The lock map, parameter IDs, defaults (with a tree), `tags` and registration with the
        controller; unregistered rows get the lock map and ID only. A registered tempo-sync row's
        free values follow its notes after each of the controller's group changes that reach it
        (TempoSyncControl::followNotesAfterGroupChanges). Nothing without both. */
    void setRandomizationSystem (qsRandomizationManager* manager, qsRandomizationController* controller,
                                 juce::AudioProcessorValueTreeState* tree, const juce::StringArray& tags);
    /** Every row that `resetByInit` allows to its parameter's default, with notification;
        parameters the tree lacks are skipped. Knobs, toggles and two-value knobs reach their
        parameters before it returns (inside the caller's whole-state lock); combo boxes tell
        theirs from the message loop. */
    void resetToDefaults (juce::AudioProcessorValueTreeState& tree);
    /** Value boxes below every knob, editable, at their rows' widths (unscaled). */
    void setValueBoxes();
    void layout (const qsCustomLookAndFeel& lf);
    void releaseAttachments();

    /** The widget of the row bound to `suffix` (the part after the ID base): a compound row is
        found by any of its suffixes and gives the compound. Null when no row has it. */
    juce::Component* widgetFor (const juce::String& suffix) const;

    const std::vector<Element>& elements() const noexcept { return widgets; }
    const std::vector<ControlRow>& rowList() const noexcept { return rows; }

private:
    struct Attachments
    {
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> slider;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> button;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> combo;
        std::unique_ptr<TwoValueRotarySliderAttachment> twoValue;
    };

    void dress (juce::Component& parent, const ControlRow& row);
    void collect (const ControlRow& row, const juce::String& idBase);

    std::vector<ControlRow> rows;
    std::vector<Attachments> attachments;
    std::vector<Element> widgets;
    juce::String boundBase;
};

} // namespace qs::gui
