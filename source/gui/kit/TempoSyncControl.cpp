/*
 * Runs a left and right pair of knobs for a time or a rate, with a note knob in place of each
 * while tempo sync is on. A user's change goes from the knob through its `Link` to the parameter,
 * then to the control's handler, which updates the linked partner or works out the free value from
 * note and tempo. Parameter changes come back through `Link::show`, where `showing` marks them as
 * not the user's. `setup` has to run before anything reaches a parameter, and `isInitialising`
 * holds back derived writes while it does.
 */
#include "TempoSyncControl.h"

#include "BinaryData.h"
#include "CursorFactory.h"
#include "core/UserEditRecorder.h"
#include "modulation/TempoSyncConstants.h"
#include "modulation/qsRandomizationController.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

namespace qs
{
namespace
{
// The multiplier is the number of cycles in one beat. The knob value is cut to a whole number and
// clamped, so it cannot index outside the table.
float noteMultiplier (double sliderValue) noexcept
{
    return TempoSyncConstants::noteMultipliers[TempoSyncConstants::clampNoteValueIndex ((int) sliderValue)];
}

/** Below the lower bound gives the lower bound, otherwise at most the upper one. */
float clampLowerFirst (float v, float lower, float upper) noexcept
{
    // Testing the lower bound first gives a defined result even for reversed bounds: with 10 and
    // 5, a value of 3 gives 10 and 12 gives 5.
    return v < lower ? lower : std::min (v, upper);
}

/** The note index whose multiplier is nearest to `wanted`; ties go to the lower index, and a
    value that is not a number leaves the quarter note. */
int nearestNoteIndex (float wanted) noexcept
{
    int best = TempoSyncConstants::defaultNoteValueIndex;
    // An infinite `wanted`, as a free time of 0 produces, has an infinite distance that is not
    // below this start, so the default index stays.
    float bestDistance = FLT_MAX;
    for (int i = 0; i < TempoSyncConstants::numNoteValues; ++i)
    {
        const float distance = std::abs (TempoSyncConstants::noteMultipliers[i] - wanted);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

// Limits for a time worked out from a note when sync is switched off. At 120 BPM a multiplier of
// 0.05 would give 10000 ms and is held to 5000. Rates use `minValue` and `maxValue` instead.
constexpr float minTimeMs = 1.0f, maxTimeMs = 5000.0f;
} // namespace

// Ties one parameter to one knob or button in both directions. It holds references to the control,
// the parameter and the widget, so it has to be destroyed before them; its destructor still
// unhooks itself from the widget.
class TempoSyncControl::Link : private juce::Slider::Listener,
                               private juce::Button::Listener
{
public:
    Link (TempoSyncControl& c, juce::RangedAudioParameter& p, juce::Slider& knob, juce::UndoManager* history)
        : control (c), parameter (p), slider (&knob), link (p, [this] (float v) { show (v); }, history)
    {
        {
            // The framework's own attachment sets the knob up as every other knob (its travel,
            // texts and double-click value); this link then carries the values.
            const juce::ScopedValueSetter<bool> only (control.showing, true);
            const juce::SliderParameterAttachment setUp (p, knob, nullptr);
        }
        // Listening starts after the set-up attachment is gone, so the values that attachment put
        // on the knob are not written back. The initial update then shows the parameter's value
        // through `show`.
        knob.addListener (this);
        link.sendInitialUpdate();
    }

    Link (TempoSyncControl& c, juce::RangedAudioParameter& p, juce::Button& toggle, juce::UndoManager* history)
        : control (c), parameter (p), button (&toggle), link (p, [this] (float v) { show (v); }, history)
    {
        toggle.addListener (this);
        link.sendInitialUpdate();
    }

    ~Link() override
    {
        if (slider != nullptr)
            slider->removeListener (this);
        if (button != nullptr)
            button->removeListener (this);
        // A link can be replaced or destroyed in the middle of a drag; the host still gets an end
        // for the gesture that was begun.
        if (dragging)
            link.endGesture();
    }

    /** The knob's value is the user's: written even where the parameter holds it already (the
        framework's attachment writes only a value that differs), and recorded in the user's step. */
    void writeThrough()
    {
        if (slider == nullptr)
            return;
        // Declared before the write so that its lifetime covers it.
        const qs::core::UserEditRecorder::UsersValueEvenIfEqual evenIfEqual;
        parameter.setValueNotifyingHost (parameter.convertTo0to1 ((float) slider->getValue()));
    }

private:
    // Notifies synchronously so that the control's handlers run while `showing` is still set; a
    // later notification would look like the user's own change. For the sync button this means a
    // parameter change also runs `onSyncClicked`, which updates the flag and the visible knobs.
    void show (float plain)
    {
        const juce::ScopedValueSetter<bool> only (control.showing, true);
        if (slider != nullptr)
            slider->setValue (plain, juce::sendNotificationSync);
        else
            button->setToggleState (plain >= 0.5f, juce::sendNotificationSync);
    }

    void sliderValueChanged (juce::Slider*) override
    {
        // A free knob that follows its note leaves the writing to the control.
        if (control.isUsersChange() && ! control.freeValueFollowsNote (*slider))
            link.setValueAsPartOfGesture ((float) slider->getValue());
    }

    void sliderDragStarted (juce::Slider*) override
    {
        dragging = true;
        link.beginGesture();
    }

    void sliderDragEnded (juce::Slider*) override
    {
        dragging = false;
        link.endGesture();
    }

    // A click has no drag around it, so it is sent as a gesture of its own. The values 1 and 0
    // fall on either side of the 0.5 threshold in `show`.
    void buttonClicked (juce::Button*) override
    {
        if (control.isUsersChange())
            link.setValueAsCompleteGesture (button->getToggleState() ? 1.0f : 0.0f);
    }

    TempoSyncControl& control;
    juce::RangedAudioParameter& parameter;
    // One of these two is set, depending on the constructor; `show` takes a null slider to mean
    // the button.
    juce::Slider* slider = nullptr;
    juce::Button* button = nullptr;
    juce::ParameterAttachment link;
    bool dragging = false;
};

// Time mode starts linked and the other mode unlinked. `setup` replaces this with the stored state
// when it gets a link ID whose parameter exists.
TempoSyncControl::TempoSyncControl (qsCustomLookAndFeel& lf, Mode m)
    : mode (m), lookAndFeel (&lf), linked (m == Time)
{
    linkButton.setSize (20, 20);
    tempoSyncButton.setSize (20, 20);

    loadIcons();
    setupSliders();

    linkButton.setClickingTogglesState (true);
    linkButton.setToggleState (linked, juce::dontSendNotification);
    linkButton.setTooltip (mode == Time ? "Link/unlink left and right delay times" : "Link/unlink left and right rates");
    linkButton.onClick = [this] { onLinkClicked(); };
    addAndMakeVisible (linkButton);

    tempoSyncButton.setClickingTogglesState (true);
    tempoSyncButton.setTooltip (mode == Time ? "Enable tempo sync - delay time syncs to DAW tempo"
                                             : "Enable tempo sync - LFO rate syncs to DAW tempo");
    tempoSyncButton.onClick = [this] { onSyncClicked(); };
    addAndMakeVisible (tempoSyncButton);

    leftValueSlider.onValueChange = [this] { onFreeValueChanged (leftValueSlider, rightValueSlider); };
    rightValueSlider.onValueChange = [this] { onFreeValueChanged (rightValueSlider, leftValueSlider); };
    // The IDs are members read when the handler runs, so the handlers can be installed here before
    // `setup` fills them in.
    leftNoteSlider.onValueChange = [this] { onNoteValueChanged (leftNoteSlider, rightNoteSlider, leftValueParamID); };
    rightNoteSlider.onValueChange = [this] { onNoteValueChanged (rightNoteSlider, leftNoteSlider, rightValueParamID); };

    // Side 0 is left and side 1 is right. The free knob and the note knob of a side share one
    // answer, because a lock on either can hold the side.
    leftValueSlider.heldByOtherLocks = leftNoteSlider.heldByOtherLocks = [this] { return heldByLocks (0); };
    rightValueSlider.heldByOtherLocks = rightNoteSlider.heldByOtherLocks = [this] { return heldByLocks (1); };
}

TempoSyncControl::~TempoSyncControl()
{
    // The registered callbacks capture this object, so they are withdrawn first. The links then go
    // while the knobs they listen to still exist.
    followNotesAfterGroupChanges (nullptr, {});
    for (auto* link : { &leftValueLink, &rightValueLink, &leftNoteLink, &rightNoteLink, &tempoSyncLink, &linkButtonLink })
        link->reset();
}

void TempoSyncControl::loadIcons()
{
    linkButton.setIconFromSvg (BinaryData::link_svg, (size_t) BinaryData::link_svgSize);
    tempoSyncButton.setIconFromSvg (BinaryData::tempoSync_svg, (size_t) BinaryData::tempoSync_svgSize);

    for (auto* button : { &linkButton, &tempoSyncButton })
    {
        button->setNormalColour (lookAndFeel->textColour);
        button->setOverColour (lookAndFeel->randomizableColour);
        button->setOnColour (lookAndFeel->fillColour);
        button->repaint();
    }
}

void TempoSyncControl::setupSliders()
{
    for (auto* s : { &leftValueSlider, &rightValueSlider, &leftNoteSlider, &rightNoteSlider })
    {
        s->setMouseCursor (CursorFactory::pinchCursor());
        s->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    }

    const bool time = mode == Time;
    for (auto* s : { &leftValueSlider, &rightValueSlider })
        s->setTextValueSuffix (time ? " ms" : " Hz");
    leftValueSlider.setName (time ? "L Time" : "L Rate");
    rightValueSlider.setName (time ? "R Time" : "R Rate");
    leftValueSlider.setTooltip (time ? "Left channel delay time" : "Left channel LFO rate");
    rightValueSlider.setTooltip (time ? "Right channel delay time" : "Right channel LFO rate");
    addAndMakeVisible (leftValueSlider);
    addAndMakeVisible (rightValueSlider);

    leftNoteSlider.setName ("L Note");
    rightNoteSlider.setName ("R Note");
    leftNoteSlider.setTooltip ("Left channel note value - syncs to DAW tempo");
    rightNoteSlider.setTooltip ("Right channel note value - syncs to DAW tempo");
    for (auto* s : { &leftNoteSlider, &rightNoteSlider })
    {
        // Whole steps from 0 to 15, since the value serves as an index into the note tables.
        s->setRange (0.0, 15.0, 1.0);
        // Added without being made visible; `updateSliderVisibility` shows them when sync is on.
        addChildComponent (*s);
    }
    installNoteNames();
}

void TempoSyncControl::installNoteNames()
{
    for (auto* s : { &leftNoteSlider, &rightNoteSlider })
    {
        s->textFromValueFunction = [] (double v) {
            return TempoSyncConstants::getNoteValueNames()[TempoSyncConstants::clampNoteValueIndex ((int) v)];
        };
        // The value has not changed, so the knob has to be told to rebuild its text with the new
        // function.
        s->updateText();
    }
}

// Can be called again for another set of parameters, because `attach` drops each old link before
// making its replacement.
void TempoSyncControl::setup (juce::AudioProcessorValueTreeState& tree, const juce::String& leftPrefix, const juce::String& rightPrefix,
                              const juce::String& syncID, std::function<double()> provider, const juce::String& linkID)
{
    syncParamID = syncID;
    linkParamID = linkID;
    leftNoteParamID = leftPrefix + "NoteValue";
    rightNoteParamID = rightPrefix + "NoteValue";
    isInitialising = true;
    apvts = &tree;
    bpmProvider = std::move (provider);

    const juce::String valueSuffix = mode == Time ? "Time" : "Rate";
    leftValueParamID = leftPrefix + valueSuffix;
    rightValueParamID = rightPrefix + valueSuffix;

    // The old link goes first, so a widget does not have two links listening at once. An ID
    // without a parameter leaves the link null, and the widget then works unattached. The widget's
    // type picks the `Link` constructor.
    const auto attach = [this, &tree] (std::unique_ptr<Link>& link, const juce::String& id, auto& widget) {
        link.reset();
        if (auto* p = tree.getParameter (id))
            link = std::make_unique<Link> (*this, *p, widget, tree.undoManager);
    };
    attach (leftValueLink, leftValueParamID, leftValueSlider);
    attach (rightValueLink, rightValueParamID, rightValueSlider);
    attach (leftNoteLink, leftNoteParamID, leftNoteSlider);
    attach (rightNoteLink, rightNoteParamID, rightNoteSlider);
    // The framework's attachment gave the note knobs the parameter's own text functions, so the
    // note names have to be put back after the links are made.
    installNoteNames();

    attach (tempoSyncLink, syncParamID, tempoSyncButton);
    // Read directly because attaching is not enough: a button already in the parameter's state
    // sends no click, and `onSyncClicked` returns early during set-up. The flag and the visible
    // knobs are therefore set here.
    if (auto* raw = tree.getRawParameterValue (syncParamID))
    {
        tempoSyncEnabled = raw->load() > 0.5f;
        updateSliderVisibility();
    }

    if (linkParamID.isNotEmpty())
    {
        attach (linkButtonLink, linkParamID, linkButton);
        if (auto* raw = tree.getRawParameterValue (linkParamID))
        {
            linked = raw->load() > 0.5f;
            linkButton.setToggleState (linked, juce::dontSendNotification);
        }
    }

    isInitialising = false;
}

void TempoSyncControl::setup (juce::AudioProcessorValueTreeState& tree, const juce::String& prefix, std::function<double()> provider)
{
    // With the prefix "delay" in Time mode the IDs become "delayLeftTime", "delayLeftNoteValue"
    // and "delayTempoSync". The empty link ID leaves the link button as local state with no
    // parameter.
    setup (tree, prefix + "Left", prefix + "Right", prefix + "TempoSync", std::move (provider), {});
}

void TempoSyncControl::updateSliderVisibility()
{
    leftValueSlider.setVisible (! tempoSyncEnabled);
    rightValueSlider.setVisible (! tempoSyncEnabled);
    leftNoteSlider.setVisible (tempoSyncEnabled);
    rightNoteSlider.setVisible (tempoSyncEnabled);
}

// These limits apply to rates worked out when sync is switched off. While synced,
// `syncValueFromNoteValue` uses the parameter's own range.
void TempoSyncControl::setValueRange (float minimum, float maximum)
{
    minValue = minimum;
    maxValue = maximum;
}

juce::Rectangle<int> TempoSyncControl::getIdealBounds (qsCustomLookAndFeel& lf)
{
    // Has to agree with `resized`: two knobs and the gap. A knob size of 60 at scale 1.5 gives k =
    // 90 and a width of 180 + 15 = 195.
    const int k = (int) (lf.knobSize * lf.uiScale);
    return { 0, 0, 2 * k + (int) (10.0f * lf.uiScale), k };
}

void TempoSyncControl::resetToDefaults()
{
    if (apvts == nullptr)
        return;

    // Sets the knob rather than the parameter, so the reset takes the same route through the link
    // and handlers as a user's change. The notes, sync and link states are left alone.
    const auto reset = [this] (const juce::String& id, juce::Slider& slider) {
        if (auto* p = apvts->getParameter (id))
            slider.setValue (p->convertFrom0to1 (p->getDefaultValue()), juce::sendNotificationSync);
    };
    reset (leftValueParamID, leftValueSlider);
    reset (rightValueParamID, rightValueSlider);
    // Synced, a free value already at its default moved nothing.
    followNotes();
}

void TempoSyncControl::followNotes()
{
    if (! tempoSyncEnabled || apvts == nullptr || isInitialising)
        return;
    syncValueFromNoteValue (leftNoteSlider, leftValueParamID);
    syncValueFromNoteValue (rightNoteSlider, rightValueParamID);
}

void TempoSyncControl::followNotesAfterGroupChanges (qsRandomizationController* controller, const juce::StringArray& tags)
{
    // An ID of 0 means nothing is registered. The previous controller is called here, so it must
    // still exist when another one, or null, is passed in.
    if (groupChanges != nullptr && groupChangeId != 0)
        groupChanges->removeCustomRandomizer (groupChangeId);
    groupChanges = controller;
    groupChangeId = 0;
    if (controller == nullptr)
        return;

    // Run after the controller has set every knob it reaches, so a note it left as it was
    // counts too; the knobs it set were the user's change, so this is.
    groupChangeId = controller->addCustomRandomizer (
        tags, [] { return true; }, [this] (float) { followNotesTheLocksLeaveFree(); }, [this] { followNotes(); });
}

bool TempoSyncControl::sideLocked (int side) const
{
    const auto locked = [] (const qsRandomizableSlider& knob) {
        return knob.randomizationManager != nullptr && knob.paramID.isNotEmpty() && ! knob.randomizationManager->isRandomizable (knob.paramID);
    };
    const auto& free = side == 0 ? leftValueSlider : rightValueSlider;
    const auto& note = side == 0 ? leftNoteSlider : rightNoteSlider;
    // The note's lock counts while synced, because the note then decides the side's free value. A
    // knob without a randomisation map or an ID counts as unlocked.
    return locked (free) || (tempoSyncEnabled && locked (note));
}

bool TempoSyncControl::heldByLocks (int side) const
{
    // Linked sides move together, so a lock on one holds both. With the left locked and the link
    // on, side 1 is held although its own knobs are free.
    return sideLocked (side) || (linked && sideLocked (1 - side));
}

void TempoSyncControl::followNotesTheLocksLeaveFree()
{
    // Differs from `followNotes` in testing each side's locks, so unlinked, one side can follow
    // its note while the other keeps its value.
    if (! tempoSyncEnabled || apvts == nullptr || isInitialising)
        return;
    if (! heldByLocks (0))
        syncValueFromNoteValue (leftNoteSlider, leftValueParamID);
    if (! heldByLocks (1))
        syncValueFromNoteValue (rightNoteSlider, rightValueParamID);
}

void TempoSyncControl::resized()
{
    const float s = lookAndFeel->uiScale;
    const int k = (int) (lookAndFeel->knobSize * s);
    const int g = (int) (10.0f * s);
    const int b = (int) (20.0f * s);

    // The free and note knobs of a side take the same bounds, which works because
    // `updateSliderVisibility` shows one of them at a time.
    leftValueSlider.setBounds (0, 0, k, k);
    leftNoteSlider.setBounds (0, 0, k, k);
    // Centres the button on the gap, which it overlaps. With k = 60 and scale 1, g is 10 and b is
    // 20, so x = 60 + (10 - 20) / 2 = 55, which covers 5 pixels of each knob's area.
    linkButton.setBounds (k + (g - b) / 2, 0, b, b);
    tempoSyncButton.setBounds (k + (g - b) / 2, b + (int) (2.0f * s), b, b);
    rightValueSlider.setBounds (k + g, 0, k, k);
    rightNoteSlider.setBounds (k + g, 0, k, k);
}

double TempoSyncControl::sanitiseBpm (double bpm) noexcept
{
    // Keeps the divisions by tempo finite: a reported tempo of 0, a negative one, infinity or a
    // value that is not a number becomes 120.
    return std::isfinite (bpm) && bpm > 0.0 ? bpm : 120.0;
}

double TempoSyncControl::currentBpm() const
{
    return sanitiseBpm (bpmProvider != nullptr ? bpmProvider() : 120.0);
}

// Writes the parameter and leaves the knob to its link, which shows the new value. Nothing is
// written without a tree or for an unknown ID.
void TempoSyncControl::syncValueFromNoteValue (qsRandomizableSlider& noteSlider, const juce::String& valueParamID)
{
    const double bpm = currentBpm();
    const float m = noteMultiplier (noteSlider.getValue());

    auto* p = apvts != nullptr ? dynamic_cast<juce::RangedAudioParameter*> (apvts->getParameter (valueParamID)) : nullptr;
    if (p == nullptr)
        return;

    // At 120 BPM a multiplier of 2 gives 500 / 2 = 250 ms as a time, or 2 * 2 = 4 Hz as a rate.
    const float v = mode == Time ? (float) (60000.0 / bpm) / m : (float) ((bpm / 60.0) * (double) m);
    const auto& range = p->getNormalisableRange();
    // Part of the user's change even where the host set this value a moment before.
    const qs::core::UserEditRecorder::UsersValueEvenIfEqual evenIfEqual;
    p->setValueNotifyingHost (p->convertTo0to1 (clampLowerFirst (v, range.start, range.end)));
}

void TempoSyncControl::onFreeValueChanged (qsRandomizableSlider& source, qsRandomizableSlider& partner)
{
    if (isInitialising || ! isUsersChange())
        return;

    if (freeValueFollowsNote (source))
    {
        // Its link wrote nothing: the note's value is written, and the knob then shows it.
        const bool left = &source == &leftValueSlider;
        syncValueFromNoteValue (left ? leftNoteSlider : rightNoteSlider, left ? leftValueParamID : rightValueParamID);
        return;
    }

    if (linked && ! isUpdating)
    {
        // Setting the partner runs this same handler for it before returning; the flag stops it
        // from sending the value back.
        const juce::ScopedValueSetter<bool> partnerOnly (isUpdating, true);
        setAsUsers (partner, source.getValue());
    }
}

void TempoSyncControl::onNoteValueChanged (qsRandomizableSlider& source, qsRandomizableSlider& partner, const juce::String& valueParamID)
{
    if (! isUsersChange())
        return;

    // The moved side gets its free value first. This step does not test `isUpdating`, so a partner
    // moved by the block below also passes through it for its own side.
    if (tempoSyncEnabled && bpmProvider != nullptr && apvts != nullptr && ! isInitialising)
        syncValueFromNoteValue (source, valueParamID);

    if (linked && ! isUpdating && tempoSyncEnabled && ! isInitialising)
    {
        const juce::ScopedValueSetter<bool> partnerOnly (isUpdating, true);
        setAsUsers (partner, source.getValue());
        // A partner that showed this note already set nothing by itself.
        if (bpmProvider != nullptr && apvts != nullptr)
            syncValueFromNoteValue (partner, &partner == &leftNoteSlider ? leftValueParamID : rightValueParamID);
    }
}

// Setting a knob to the value it already shows sends no notification, so its link is also told to
// write. A free knob that follows its note is left out, as its parameter takes the note's value.
// Before `setup` the links are null and the knob alone moves.
void TempoSyncControl::setAsUsers (qsRandomizableSlider& knob, double value)
{
    knob.setValue (value, juce::sendNotificationSync);
    const std::pair<const qsRandomizableSlider*, Link*> links[] = { { &leftValueSlider, leftValueLink.get() },
                                                                    { &rightValueSlider, rightValueLink.get() },
                                                                    { &leftNoteSlider, leftNoteLink.get() },
                                                                    { &rightNoteSlider, rightNoteLink.get() } };
    for (const auto& [slider, link] : links)
        if (slider == &knob && link != nullptr && ! freeValueFollowsNote (knob))
            link->writeThrough();
}

void TempoSyncControl::onLinkClicked()
{
    linked = linkButton.getToggleState();
    // Unlinking leaves both sides where they are. Linking copies left to right, but a link state
    // arriving from the parameter copies nothing, so stored left and right values stay different.
    if (! linked || isInitialising || ! isUsersChange())
        return;

    if (tempoSyncEnabled)
    {
        setAsUsers (rightNoteSlider, leftNoteSlider.getValue());
        followNotes();
    }
    else
        setAsUsers (rightValueSlider, leftValueSlider.getValue());
}

void TempoSyncControl::onSyncClicked()
{
    if (isInitialising)
        return;

    const bool was = tempoSyncEnabled;
    // Changed before the knobs are set, because the handlers those changes trigger read it.
    tempoSyncEnabled = tempoSyncButton.getToggleState();

    // Values are converted for a real switch made by the user. When the parameter changes the
    // state, the flag and visibility follow but the stored values stay.
    if (bpmProvider != nullptr && apvts != nullptr && was != tempoSyncEnabled && isUsersChange())
    {
        const double bpm = currentBpm();
        const float msPerBeat = (float) (60000.0 / bpm);

        // Linked, the left side leads; each side's knob is set without moving its partner.
        const juce::ScopedValueSetter<bool> eachOnItsOwn (isUpdating, true);
        if (was && ! tempoSyncEnabled)
        {
            // Carries the notes' sound over to the free knobs, with the formula of
            // `syncValueFromNoteValue` but fixed or caller-given limits.
            const auto freeValue = [&] (const qsRandomizableSlider& note) {
                const float m = noteMultiplier (note.getValue());
                return mode == Time ? clampLowerFirst (msPerBeat / m, minTimeMs, maxTimeMs)
                                    : clampLowerFirst ((float) ((double) m * bpm / 60.0), minValue, maxValue);
            };
            const float left = freeValue (leftNoteSlider);
            setAsUsers (leftValueSlider, left);
            setAsUsers (rightValueSlider, linked ? left : freeValue (rightNoteSlider));
        }
        else
        {
            // The inverse of the note formula gives the multiplier a free value stands for. At 120
            // BPM both 250 ms and 4 Hz give 2.
            const auto wanted = [&] (const qsRandomizableSlider& free) {
                const float v = (float) free.getValue();
                return mode == Time ? msPerBeat / v : (float) ((double) v * 60.0 / bpm);
            };
            // Snapping can shift the value: at 120 BPM 300 ms asks for about 1.67 and takes the
            // nearest entry, so switching sync on and off again need not restore 300 ms.
            const int leftIndex = nearestNoteIndex (wanted (leftValueSlider));
            const int rightIndex = linked ? leftIndex : nearestNoteIndex (wanted (rightValueSlider));
            setAsUsers (leftNoteSlider, leftIndex);
            setAsUsers (rightNoteSlider, rightIndex);
            // A note already at its nearest value moved nothing.
            followNotes();
        }
    }

    updateSliderVisibility();
}

} // namespace qs
