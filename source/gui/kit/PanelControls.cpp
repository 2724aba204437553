/*
 * Turns a table of rows into working controls: build() dresses the widgets and shows them in a
 * parent, attach() binds them to parameters whose ids are a base plus a suffix, and later calls
 * hand out randomization data, defaults and bounds. `attachments` runs parallel to `rows` by
 * index, while `widgets` is a flat list made from the rows, with composite controls broken up into
 * their inner knobs. Its entries point into `rows`, so it is made again whenever rows or ids
 * change. Call build() first, then attach(), then setRandomizationSystem() or resetToDefaults(),
 * which use the ids and the base attach() recorded.
 */
#include "PanelControls.h"

#include "modulation/qsRandomizationController.h"
#include "modulation/qsRandomizationManager.h"

namespace qs::gui
{

namespace
{
juce::RangedAudioParameter* find (juce::AudioProcessorValueTreeState& tree, const juce::String& id)
{
    // Null tells the caller to leave out the binding or default that needs the parameter. An empty
    // id, as collect() leaves for an absent upper suffix, counts as no parameter.
    return id.isEmpty() ? nullptr : tree.getParameter (id);
}

/** A parameter's default in its own units. */
double defaultOf (const juce::RangedAudioParameter& p)
{
    // getDefaultValue() is normalised to 0..1: on a linear range of 0 to 10, a default of 0.3
    // comes back as 3.
    return (double) p.convertFrom0to1 (p.getDefaultValue());
}

/** The position of the item that stands for the parameter's default: a combo box is bound by
    position, its n items to the parameter's n steps. */
int itemPosition (const juce::ComboBox& combo, const juce::RangedAudioParameter& p)
{
    const int n = combo.getNumItems();
    // The default is spread over the n - 1 gaps between items: with five items, 0.5 gives 0.5 * 4
    // = 2, the third item. One item or none has no gap, so the position is 0.
    return n > 1 ? juce::jlimit (0, n - 1, juce::roundToInt (p.getDefaultValue() * (float) (n - 1))) : 0;
}

// The property is worked out again after each assignment: the first call still sees the id held
// before, and only the second sees the manager and the new id together.
template <typename Widget>
void giveRecord (Widget& w, qsRandomizationManager* manager, const juce::String& id)
{
    w.randomizationManager = manager;
    w.updateRandomizableProperty();
    w.paramID = id;
    w.updateRandomizableProperty();
}
} // namespace

//==============================================================================
ScaledLength::ScaledLength (std::initializer_list<int> addends)
{
    // The terms are stored unsummed because at() scales and cuts each one separately. The array
    // has a fixed size: terms beyond it are dropped, which the assertion below reports in debug
    // builds.
    for (int a : addends)
        if (count < (int) terms.size())
            terms[(size_t) count++] = a;
    jassert ((int) addends.size() <= (int) terms.size());
}

ScaledLength ScaledLength::plus (std::initializer_list<int> addends) const
{
    // A copy is extended, so one length can serve as the start of several others.
    auto result = *this;
    for (int a : addends)
    {
        jassert (result.count < (int) result.terms.size());
        if (result.count < (int) result.terms.size())
            result.terms[(size_t) result.count++] = a;
    }
    return result;
}

// The x of knob n in a row, counted from 0: a margin of 5 + 5, then one knob and a gap of 5 for
// each knob before it. With a knob size of 60 at scale 1, n = 2 gives 10 + 2 * 65 = 140. Each knob
// takes two terms, so the size of the term array limits n.
ScaledLength knobColumn (int n)
{
    ScaledLength x { 5, 5 };
    for (int i = 0; i < n; ++i)
        x = x.plus ({ ScaledLength::knob, 5 });
    return x;
}

// Each term is cut to whole pixels before it is added, so the sum can be smaller than the scaled
// total: at scale 1.5, the terms 5 and 5 give 7 + 7 = 14, not 15. Splitting or merging terms can
// therefore move a control by a pixel.
int ScaledLength::at (const qsCustomLookAndFeel& lf) const
{
    const float s = lf.uiScale;
    int sum = 0;
    for (int i = 0; i < count; ++i)
    {
        const int t = terms[(size_t) i];
        // The named cases are marker values that stand for sizes read from the look-and-feel at
        // each call; a plain length must not equal one of them, or it would be taken for that
        // size.
        switch (t)
        {
            case knob: sum += (int) (lf.knobSize * s); break;
            case control: sum += (int) (lf.titleBarButtonSize * s); break;
            case twoValueW: sum += (int) (lf.twoValueKnobWidth * s); break;
            case twoValueH: sum += (int) (lf.twoValueKnobHeight * s); break;
            default: sum += (int) ((float) t * s); break;
        }
    }
    return sum;
}

juce::Rectangle<int> ControlPlace::at (const qsCustomLookAndFeel& lf) const
{
    return { x.at (lf), y.at (lf), w.at (lf), h.at (lf) };
}

//==============================================================================
ControlRow knobRow (qsRandomizableSlider& knob, const juce::String& suffix, const juce::String& name, const juce::String& valueSuffix,
                    ControlPlace place, const juce::String& tooltip)
{
    // Like the other row functions, this sets kind and widget together and leaves the fields it
    // does not name at their defaults.
    ControlRow r;
    r.kind = ControlKind::knob;
    r.widget = &knob;
    r.suffix = suffix;
    r.caption = name;
    r.valueSuffix = valueSuffix;
    r.place = std::move (place);
    r.tooltip = tooltip;
    return r;
}

ControlRow toggleRow (qsRandomizableButton& toggle, const juce::String& suffix, const juce::String& text, ControlPlace place,
                      const juce::String& tooltip)
{
    ControlRow r;
    r.kind = ControlKind::toggle;
    r.widget = &toggle;
    r.suffix = suffix;
    r.caption = text;
    r.place = std::move (place);
    r.tooltip = tooltip;
    return r;
}

// Only the first item id is set here; the step between ids keeps the row's own default unless the
// caller changes it on the returned row.
ControlRow comboRow (qsRandomizableComboBox& combo, const juce::String& suffix, const juce::StringArray& items, ControlPlace place,
                     const juce::String& tooltip, int firstItemId)
{
    ControlRow r;
    r.kind = ControlKind::combo;
    r.widget = &combo;
    r.suffix = suffix;
    r.items = items;
    r.firstItemId = firstItemId;
    r.place = std::move (place);
    r.tooltip = tooltip;
    return r;
}

ControlRow twoValueRow (TwoValueRotarySlider& knob, const juce::String& lowerSuffix, const juce::String& upperSuffix,
                        const juce::String& label, const juce::String& valueSuffix, int decimals, ControlPlace place,
                        const juce::String& tooltip)
{
    ControlRow r;
    r.kind = ControlKind::twoValue;
    r.widget = &knob;
    // The plain suffix holds the lower parameter, so code that looks up one parameter per row
    // finds the lower one.
    r.suffix = lowerSuffix;
    r.upperSuffix = upperSuffix;
    r.caption = label;
    r.valueSuffix = valueSuffix;
    r.decimals = decimals;
    r.place = std::move (place);
    r.tooltip = tooltip;
    return r;
}

// The plain suffix stays empty, because the control has several parameters whose names collect()
// and attach() build themselves. An empty linkSuffix leads attach() to pass an empty link id.
ControlRow tempoSyncRow (qs::TempoSyncControl& control, const juce::String& syncSuffix, const juce::String& linkSuffix,
                         std::function<double()> tempo, ControlPlace place)
{
    ControlRow r;
    r.kind = ControlKind::tempoSync;
    r.widget = &control;
    r.syncSuffix = syncSuffix;
    r.linkSuffix = linkSuffix;
    r.tempo = std::move (tempo);
    r.place = std::move (place);
    return r;
}

// No suffix is stored: setup() gets the id base alone. The three parameter names are written out
// in both collect() and widgetFor(), which must stay in step.
ControlRow hpLpRow (qs::HpLpControl& control, ControlPlace place)
{
    ControlRow r;
    r.kind = ControlKind::hpLp;
    r.widget = &control;
    r.place = std::move (place);
    return r;
}

//==============================================================================
PanelControls::~PanelControls()
{
    // The attachments hold references to the widgets and the tree, neither owned here, so both
    // must still exist when this runs.
    releaseAttachments();
}

void PanelControls::build (juce::Component& parent, std::vector<ControlRow> newRows)
{
    rows = std::move (newRows);
    // Cleared before the resize, so that no binding of an earlier build stays at its index beside
    // a different row.
    attachments.clear();
    attachments.resize (rows.size());
    for (const auto& row : rows)
        dress (parent, row);
    // The list is filled only once `rows` has its final contents, since each entry keeps the
    // address of its row. Until attach() supplies the base, the ids are the bare suffixes.
    widgets.clear();
    for (const auto& row : rows)
        collect (row, {});
}

// The kind alone decides the static_cast, here and in the other methods, so it must match the
// widget's real type.
void PanelControls::dress (juce::Component& parent, const ControlRow& row)
{
    switch (row.kind)
    {
        case ControlKind::knob:
        {
            auto& knob = static_cast<qsRandomizableSlider&> (*row.widget);
            knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
            knob.setName (row.caption);
            knob.setTextValueSuffix (row.valueSuffix);
            knob.setTooltip (row.tooltip);
            break;
        }
        case ControlKind::toggle:
        {
            auto& toggle = static_cast<qsRandomizableButton&> (*row.widget);
            toggle.setButtonText (row.caption);
            toggle.setTooltip (row.tooltip);
            toggle.setMouseCursor (juce::MouseCursor::PointingHandCursor);
            break;
        }
        case ControlKind::combo:
        {
            auto& combo = static_cast<qsRandomizableComboBox&> (*row.widget);
            combo.clear (juce::dontSendNotification);
            // The items must be in before attach(), because the framework's combo attachment turns
            // a value into a position by the item count. With a first id of 1 and a step of 1,
            // three items get the ids 1, 2 and 3; no id may come out as 0, which JUCE keeps for
            // "nothing selected".
            for (int i = 0; i < row.items.size(); ++i)
                combo.addItem (row.items[i], row.firstItemId + i * row.itemIdStep);
            combo.setTooltip (row.tooltip);
            break;
        }
        case ControlKind::twoValue:
        {
            auto& knob = static_cast<TwoValueRotarySlider&> (*row.widget);
            knob.setName (row.caption);
            knob.valueSuffix = row.valueSuffix;
            knob.decimalPlaces = row.decimals;
            knob.setTooltip (row.tooltip);
            break;
        }
        case ControlKind::tempoSync:
        case ControlKind::hpLp: break;
    }
    parent.addAndMakeVisible (row.widget);
}

// A composite control gives one entry per inner knob, each pointing to the composite's row, so
// those knobs share its `registered` flag and box width.
void PanelControls::collect (const ControlRow& row, const juce::String& idBase)
{
    auto add = [&] (juce::Component& w, ControlKind kind, const juce::String& suffix, const juce::String& upper = {}) {
        // An absent upper suffix leaves the upper id empty instead of the bare base, so find()
        // reports no parameter without a lookup.
        widgets.push_back ({ &w, kind, idBase.isEmpty() && suffix.isEmpty() ? juce::String() : idBase + suffix,
                             upper.isEmpty() ? juce::String() : idBase + upper, row.registered, &row });
    };
    switch (row.kind)
    {
        case ControlKind::knob:
        case ControlKind::toggle:
        case ControlKind::combo: add (*row.widget, row.kind, row.suffix); break;
        case ControlKind::twoValue: add (*row.widget, row.kind, row.suffix, row.upperSuffix); break;
        case ControlKind::tempoSync:
        {
            auto& ts = static_cast<qs::TempoSyncControl&> (*row.widget);
            // The mode is read at this moment: Time gives the base plus "LeftTime", the other case
            // "LeftRate". A mode changed later reaches the list only with the next build() or
            // attach().
            const juce::String value = ts.mode == qs::TempoSyncControl::Time ? "Time" : "Rate";
            add (ts.leftValueSlider, ControlKind::knob, "Left" + value);
            add (ts.rightValueSlider, ControlKind::knob, "Right" + value);
            add (ts.leftNoteSlider, ControlKind::knob, "LeftNoteValue");
            add (ts.rightNoteSlider, ControlKind::knob, "RightNoteValue");
            break;
        }
        case ControlKind::hpLp:
        {
            auto& hl = static_cast<qs::HpLpControl&> (*row.widget);
            add (hl.frequencyKnob, ControlKind::twoValue, "HPFFreq", "LPFFreq");
            add (hl.qKnob, ControlKind::knob, "FilterQ");
            break;
        }
    }
}

void PanelControls::attach (juce::AudioProcessorValueTreeState& tree, const juce::String& idBase)
{
    using APVTS = juce::AudioProcessorValueTreeState;
    // Kept for resetToDefaults(), which is given a tree but no base.
    boundBase = idBase;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        auto& a = attachments[i];
        const auto id = idBase + row.suffix;
        switch (row.kind)
        {
            case ControlKind::knob:
                // The old binding goes before the new one is made. Otherwise the new attachment
                // would set the widget to its own parameter's value while the old one still
                // listened, and that value would be written into the old parameter. It also leaves
                // the widget unbound when the new base has no such parameter.
                a.slider.reset();
                if (find (tree, id) != nullptr)
                    a.slider = std::make_unique<APVTS::SliderAttachment> (tree, id, static_cast<juce::Slider&> (*row.widget));
                break;
            case ControlKind::toggle:
                a.button.reset();
                if (find (tree, id) != nullptr)
                    a.button = std::make_unique<APVTS::ButtonAttachment> (tree, id, static_cast<juce::Button&> (*row.widget));
                break;
            case ControlKind::combo:
                a.combo.reset();
                if (find (tree, id) != nullptr)
                    a.combo = std::make_unique<APVTS::ComboBoxAttachment> (tree, id, static_cast<juce::ComboBox&> (*row.widget));
                break;
            case ControlKind::twoValue:
                a.twoValue.reset();
                a.twoValue = std::make_unique<TwoValueRotarySliderAttachment> (tree, id, idBase + row.upperSuffix,
                                                                               static_cast<TwoValueRotarySlider&> (*row.widget));
                break;
            case ControlKind::tempoSync:
            {
                auto& ts = static_cast<qs::TempoSyncControl&> (*row.widget);
                ts.setup (tree, idBase + "Left", idBase + "Right", idBase + row.syncSuffix, row.tempo,
                          row.linkSuffix.isEmpty() ? juce::String() : idBase + row.linkSuffix);
                break;
            }
            case ControlKind::hpLp: static_cast<qs::HpLpControl&> (*row.widget).setup (tree, idBase); break;
        }
    }
    // The ids depend on the base, so the list is made again. The widgets' own paramID is not
    // touched here; setRandomizationSystem() has to follow to hand them the new ids.
    widgets.clear();
    for (const auto& row : rows)
        collect (row, idBase);
}

juce::Component* PanelControls::widgetFor (const juce::String& suffix) const
{
    // An empty suffix would match a row whose upper, sync or link suffix is unset, so it is
    // refused first.
    if (suffix.isEmpty())
        return nullptr;
    for (const auto& row : rows)
    {
        // A part of a composite is answered with the whole control: "FilterQ" gives the HP/LP
        // control, not its inner knob. A tempo-sync row is known only by its sync and link
        // suffixes. The first matching row wins.
        const bool match = row.kind == ControlKind::hpLp
                               ? (suffix == "HPFFreq" || suffix == "LPFFreq" || suffix == "FilterQ")
                               : (suffix == row.suffix || suffix == row.upperSuffix || suffix == row.syncSuffix || suffix == row.linkSuffix);
        if (match)
            return row.widget;
    }
    return nullptr;
}

void PanelControls::setRandomizationSystem (qsRandomizationManager* manager, qsRandomizationController* controller,
                                            juce::AudioProcessorValueTreeState* tree, const juce::StringArray& tags)
{
    // Without both, no widget is touched. The tree may be null: ids, tags and registration are
    // still handed out, and the defaults stay as they are.
    if (manager == nullptr || controller == nullptr)
        return;

    for (auto& e : widgets)
    {
        auto* p = tree != nullptr ? find (*tree, e.id) : nullptr;
        // Lock map and ID first, then the default when the tree has the parameter, the tags, and
        // the registration.
        auto record = [&] (auto& w, auto setDefault, auto registerWith) {
            giveRecord (w, manager, e.id);
            if (p != nullptr)
                setDefault (w, *p);
            // Emptied for an unregistered widget, not just left alone, so that tags from an
            // earlier call do not linger.
            w.tags = e.registered ? tags : juce::StringArray();
            if (e.registered)
                (controller->*registerWith) (&w);
        };
        switch (e.kind)
        {
            case ControlKind::knob:
                record (static_cast<qsRandomizableSlider&> (*e.widget),
                        [] (qsRandomizableSlider& w, const juce::RangedAudioParameter& d) { w.defaultValue = defaultOf (d); },
                        &qsRandomizationController::registerSlider);
                break;
            case ControlKind::toggle:
                record (static_cast<qsRandomizableButton&> (*e.widget),
                        [] (qsRandomizableButton& w, const juce::RangedAudioParameter& d) { w.defaultToggleState = defaultOf (d) >= 0.5; },
                        &qsRandomizationController::registerButton);
                break;
            case ControlKind::combo:
                record (static_cast<qsRandomizableComboBox&> (*e.widget),
                        [&e] (qsRandomizableComboBox& w, const juce::RangedAudioParameter& d) {
                            // A position is turned into an item id: with five items, a default of
                            // 0.5, a first id of 1 and a step of 1, position 2 becomes id 3.
                            w.defaultItemId = e.row->firstItemId + itemPosition (w, d) * e.row->itemIdStep;
                        },
                        &qsRandomizationController::registerComboBox);
                break;
            case ControlKind::twoValue:
            {
                // record() looks up only the lower parameter, so the upper one is found here and
                // captured. If the lower is missing, the lambda does not run and neither default
                // changes.
                auto* upper = tree != nullptr ? find (*tree, e.upperId) : nullptr;
                record (static_cast<TwoValueRotarySlider&> (*e.widget),
                        [upper] (TwoValueRotarySlider& w, const juce::RangedAudioParameter& d) {
                            w.defaultMinValue = defaultOf (d);
                            if (upper != nullptr)
                                w.defaultMaxValue = defaultOf (*upper);
                        },
                        static_cast<void (qsRandomizationController::*) (TwoValueRotarySlider*)> (&qsRandomizationController::registerTwoValueSlider));
                break;
            }
            // No entry has these kinds, since collect() lists a composite's inner knobs as knob or
            // twoValue.
            case ControlKind::tempoSync:
            case ControlKind::hpLp: break;
        }
    }

    // A synced control's free values follow its notes after every group change that reaches it.
    for (const auto& row : rows)
        if (row.kind == ControlKind::tempoSync && row.registered)
            static_cast<qs::TempoSyncControl&> (*row.widget).followNotesAfterGroupChanges (controller, tags);
}

void PanelControls::resetToDefaults (juce::AudioProcessorValueTreeState& tree)
{
    for (const auto& row : rows)
    {
        if (! row.resetByInit)
            continue;
        // The base comes from the last attach(). The defaults are set on the widgets with
        // notifications, and it is the attachments that carry them on to the parameters, so the
        // rows must still be bound.
        const auto id = boundBase + row.suffix;
        auto* p = find (tree, id);
        switch (row.kind)
        {
            case ControlKind::knob:
                if (p != nullptr)
                    static_cast<juce::Slider&> (*row.widget).setValue (defaultOf (*p), juce::sendNotificationSync);
                break;
            case ControlKind::toggle:
                if (p != nullptr)
                    static_cast<juce::Button&> (*row.widget).setToggleState (p->getDefaultValue() > 0.5f, juce::sendNotification);
                break;
            case ControlKind::combo:
                if (p != nullptr)
                {
                                        auto& combo = static_cast<juce::ComboBox&> (*row.widget);
                    // An empty combo box is skipped: itemPosition() would answer 0, a position it
                    // does not have.
                    if (combo.getNumItems() > 0)
                        combo.setSelectedItemIndex (itemPosition (combo, *p), juce::sendNotificationSync);
                }
                break;
            case ControlKind::twoValue:
            {
                // Both at once: one thumb set alone would be pushed past the other.
                auto& knob = static_cast<TwoValueRotarySlider&> (*row.widget);
                auto* upper = find (tree, boundBase + row.upperSuffix);
                // A side whose parameter is missing is given the value it already has, so only the
                // other side moves.
                knob.setMinAndMaxValues (p != nullptr ? defaultOf (*p) : knob.minValue, upper != nullptr ? defaultOf (*upper) : knob.maxValue,
                                         juce::sendNotificationAsync);
                break;
            }
            case ControlKind::tempoSync: static_cast<qs::TempoSyncControl&> (*row.widget).resetToDefaults(); break;
            case ControlKind::hpLp: static_cast<qs::HpLpControl&> (*row.widget).resetToDefaults(); break;
        }
    }
}

void PanelControls::setValueBoxes()
{
    // Going through `widgets` reaches the inner knobs of composites too, while two-value knobs get
    // no box. The box can be edited (false is for read-only), and its size is not scaled here.
    for (const auto& e : widgets)
        if (e.kind == ControlKind::knob)
            static_cast<juce::Slider&> (*e.widget).setTextBoxStyle (juce::Slider::TextBoxBelow, false, e.row->boxWidth, 20);
}

void PanelControls::layout (const qsCustomLookAndFeel& lf)
{
    // Bounds are worked out from the look-and-feel each time and are in the parent's coordinates,
    // so this has to run again after a change of scale. A composite gets one rectangle for the
    // whole control.
    for (const auto& row : rows)
        row.widget->setBounds (row.place.at (lf));
}

void PanelControls::releaseAttachments()
{
    // The entries are emptied but not removed, so the indexes still match `rows` and attach() can
    // bind again. Tempo-sync and HP/LP controls are bound through their own setup() and are not
    // released here.
    for (auto& a : attachments)
    {
        a.twoValue.reset();
        a.slider.reset();
        a.combo.reset();
        a.button.reset();
    }
}

} // namespace qs::gui
