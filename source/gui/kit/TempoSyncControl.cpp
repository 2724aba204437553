#include "TempoSyncControl.h"

#include "BinaryData.h"
#include "CursorFactory.h"
#include "modulation/TempoSyncConstants.h"
#include "dsp/shared/MessageThreadCheck.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace qs
{
namespace
{
float noteMultiplier (double sliderValue) noexcept
{
    return TempoSyncConstants::noteMultipliers[TempoSyncConstants::clampNoteValueIndex ((int) sliderValue)];
}

/** Below the lower bound gives the lower bound, otherwise at most the upper one. */
float clampLowerFirst (float v, float lower, float upper) noexcept
{
    return v < lower ? lower : std::min (v, upper);
}

/** The note index whose multiplier is nearest to `wanted`; ties go to the lower index, and a
    value that is not a number leaves the quarter note. */
int nearestNoteIndex (float wanted) noexcept
{
    int best = TempoSyncConstants::defaultNoteValueIndex;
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

constexpr float minTimeMs = 1.0f, maxTimeMs = 5000.0f;
} // namespace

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
    leftNoteSlider.onValueChange = [this] { onNoteValueChanged (leftNoteSlider, rightNoteSlider, leftValueParamID); };
    rightNoteSlider.onValueChange = [this] { onNoteValueChanged (rightNoteSlider, leftNoteSlider, rightValueParamID); };
}

TempoSyncControl::~TempoSyncControl()
{
    recentValues.clear();
    for (auto* s : { &leftValueSlider, &rightValueSlider, &leftNoteSlider, &rightNoteSlider })
        s->removeListener (this);
    linkButton.removeListener (this);
    tempoSyncButton.removeListener (this);
    leftValueAttachment.reset();
    rightValueAttachment.reset();
    leftNoteAttachment.reset();
    rightNoteAttachment.reset();
    tempoSyncAttachment.reset();
    linkAttachment.reset();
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
        s->setRange (0.0, 15.0, 1.0);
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
        s->updateText();
    }
}

void TempoSyncControl::setup (juce::AudioProcessorValueTreeState& tree, const juce::String& leftPrefix, const juce::String& rightPrefix,
                              const juce::String& syncID, std::function<double()> provider, const juce::String& linkID)
{
    syncParamID = syncID;
    linkParamID = linkID;
    leftNoteParamID = leftPrefix + "NoteValue";
    rightNoteParamID = rightPrefix + "NoteValue";
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    isInitialising = true;
    apvts = &tree;
    bpmProvider = std::move (provider);

    const juce::String valueSuffix = mode == Time ? "Time" : "Rate";
    leftValueParamID = leftPrefix + valueSuffix;
    rightValueParamID = rightPrefix + valueSuffix;

    const auto attach = [&tree] (std::unique_ptr<SliderAttachment>& attachment, const juce::String& id, juce::Slider& slider) {
        attachment.reset();
        if (tree.getParameter (id) != nullptr)
            attachment = std::make_unique<SliderAttachment> (tree, id, slider);
    };
    attach (leftValueAttachment, leftValueParamID, leftValueSlider);
    attach (rightValueAttachment, rightValueParamID, rightValueSlider);
    attach (leftNoteAttachment, leftNoteParamID, leftNoteSlider);
    attach (rightNoteAttachment, rightNoteParamID, rightNoteSlider);
    installNoteNames();

    tempoSyncAttachment.reset();
    if (tree.getParameter (syncParamID) != nullptr)
        tempoSyncAttachment = std::make_unique<ButtonAttachment> (tree, syncParamID, tempoSyncButton);
    if (auto* raw = tree.getRawParameterValue (syncParamID))
    {
        tempoSyncEnabled = raw->load() > 0.5f;
        updateSliderVisibility();
    }

    if (linkParamID.isNotEmpty())
    {
        linkAttachment.reset();
        if (tree.getParameter (linkParamID) != nullptr)
            linkAttachment = std::make_unique<ButtonAttachment> (tree, linkParamID, linkButton);
        if (auto* raw = tree.getRawParameterValue (linkParamID))
        {
            linked = raw->load() > 0.5f;
            linkButton.setToggleState (linked, juce::dontSendNotification);
        }
    }

    followRecentValues();
    listenInFront();
    isInitialising = false;
}

TempoSyncControl::RecentValues::RecentValues (juce::RangedAudioParameter& p) : parameter (p)
{
    // None yet: what the parameter holds now is asked of it at each look.
    for (auto& v : values)
        v.store (std::numeric_limits<float>::quiet_NaN(), std::memory_order_relaxed);
    p.addListener (this);
}

TempoSyncControl::RecentValues::~RecentValues()
{
    parameter.removeListener (this);
}

void TempoSyncControl::RecentValues::parameterValueChanged (int, float newValue)
{
    // The user's own values come on the message thread, where the attachment shows a value at
    // once; only values from other threads can have moved on by the time their turn comes.
    if (qs::dsp::MessageThreadCheck::isMessageThreadOrAsk())
        return;
    values[next.fetch_add (1, std::memory_order_relaxed) % values.size()].store (newValue, std::memory_order_release);
}

bool TempoSyncControl::RecentValues::hadValue (const std::function<bool (float)>& matches) const
{
    if (matches (parameter.getValue()))
        return true;
    for (const auto& v : values)
        if (const float value = v.load (std::memory_order_acquire); ! std::isnan (value) && matches (value))
            return true;
    return false;
}

void TempoSyncControl::followRecentValues()
{
    recentValues.clear();
    if (apvts == nullptr)
        return;
    for (const auto* id : { &leftValueParamID, &rightValueParamID, &leftNoteParamID, &rightNoteParamID, &syncParamID, &linkParamID })
        if (auto* p = apvts->getParameter (*id))
            recentValues.push_back (std::make_unique<RecentValues> (*p));
}

const TempoSyncControl::RecentValues* TempoSyncControl::recentValuesOf (const juce::String& paramID) const
{
    for (const auto& r : recentValues)
        if (r->parameter.getParameterID() == paramID)
            return r.get();
    return nullptr;
}

void TempoSyncControl::listenInFront()
{
    for (auto* s : { &leftValueSlider, &rightValueSlider, &leftNoteSlider, &rightNoteSlider })
    {
        s->removeListener (this);
        s->addListener (this);
    }
    for (auto* b : { &linkButton, &tempoSyncButton })
    {
        b->removeListener (this);
        b->addListener (this);
    }
}

void TempoSyncControl::noteWhoseChange (const juce::Component& widget, bool shown)
{
    if (! shown)
        usersChange = &widget;
    else if (usersChange == &widget)
        usersChange = nullptr;
}

void TempoSyncControl::sliderValueChanged (juce::Slider* slider)
{
    const auto& id = slider == &leftValueSlider    ? leftValueParamID
                     : slider == &rightValueSlider ? rightValueParamID
                     : slider == &leftNoteSlider   ? leftNoteParamID
                                                   : rightNoteParamID;
    const auto* recent = recentValuesOf (id);
    if (recent == nullptr)
        return noteWhoseChange (*slider, true);

    // A value of the parameter's as the knob shows it (snapped to the knob's step), as its
    // attachment sets it.
    const juce::NormalisableRange<double> knob (slider->getMinimum(), slider->getMaximum(), slider->getInterval());
    const double onKnob = slider->getValue();
    noteWhoseChange (*slider, recent->hadValue ([&] (float normalised) {
        const double shownValue = knob.snapToLegalValue ((double) recent->parameter.convertFrom0to1 (normalised));
        return std::abs (shownValue - onKnob) <= 1.0e-6 * std::max (1.0, std::abs (shownValue));
    }));
}

void TempoSyncControl::buttonClicked (juce::Button* button)
{
    const auto* recent = recentValuesOf (button == &tempoSyncButton ? syncParamID : linkParamID);
    const bool on = button->getToggleState();
    noteWhoseChange (*button, recent == nullptr || recent->hadValue ([on] (float normalised) { return (normalised >= 0.5f) == on; }));
}

void TempoSyncControl::setup (juce::AudioProcessorValueTreeState& tree, const juce::String& prefix, std::function<double()> provider)
{
    setup (tree, prefix + "Left", prefix + "Right", prefix + "TempoSync", std::move (provider), {});
}

void TempoSyncControl::updateSliderVisibility()
{
    leftValueSlider.setVisible (! tempoSyncEnabled);
    rightValueSlider.setVisible (! tempoSyncEnabled);
    leftNoteSlider.setVisible (tempoSyncEnabled);
    rightNoteSlider.setVisible (tempoSyncEnabled);
}

void TempoSyncControl::setValueRange (float minimum, float maximum)
{
    minValue = minimum;
    maxValue = maximum;
}

juce::Rectangle<int> TempoSyncControl::getIdealBounds (qsCustomLookAndFeel& lf)
{
    const int k = (int) (lf.knobSize * lf.uiScale);
    return { 0, 0, 2 * k + (int) (10.0f * lf.uiScale), k };
}

void TempoSyncControl::resetToDefaults()
{
    if (apvts == nullptr)
        return;

    const auto reset = [this] (const juce::String& id, juce::Slider& slider) {
        if (auto* p = apvts->getParameter (id))
            slider.setValue (p->convertFrom0to1 (p->getDefaultValue()), juce::sendNotificationSync);
    };
    reset (leftValueParamID, leftValueSlider);
    reset (rightValueParamID, rightValueSlider);
}

void TempoSyncControl::resized()
{
    const float s = lookAndFeel->uiScale;
    const int k = (int) (lookAndFeel->knobSize * s);
    const int g = (int) (10.0f * s);
    const int b = (int) (20.0f * s);

    leftValueSlider.setBounds (0, 0, k, k);
    leftNoteSlider.setBounds (0, 0, k, k);
    linkButton.setBounds (k + (g - b) / 2, 0, b, b);
    tempoSyncButton.setBounds (k + (g - b) / 2, b + (int) (2.0f * s), b, b);
    rightValueSlider.setBounds (k + g, 0, k, k);
    rightNoteSlider.setBounds (k + g, 0, k, k);
}

double TempoSyncControl::sanitiseBpm (double bpm) noexcept
{
    return std::isfinite (bpm) && bpm > 0.0 ? bpm : 120.0;
}

double TempoSyncControl::currentBpm() const
{
    return sanitiseBpm (bpmProvider != nullptr ? bpmProvider() : 120.0);
}

void TempoSyncControl::setFreeParameter (const juce::String& paramID, float value)
{
    if (apvts == nullptr)
        return;
    if (auto* p = apvts->getParameter (paramID))
        p->setValueNotifyingHost (p->convertTo0to1 (value));
}

void TempoSyncControl::syncValueFromNoteValue (qsRandomizableSlider& noteSlider, const juce::String& valueParamID)
{
    const double bpm = currentBpm();
    const float m = noteMultiplier (noteSlider.getValue());

    auto* p = apvts != nullptr ? dynamic_cast<juce::RangedAudioParameter*> (apvts->getParameter (valueParamID)) : nullptr;
    if (p == nullptr)
        return;

    const float v = mode == Time ? (float) (60000.0 / bpm) / m : (float) ((bpm / 60.0) * (double) m);
    const auto& range = p->getNormalisableRange();
    p->setValueNotifyingHost (p->convertTo0to1 (clampLowerFirst (v, range.start, range.end)));
}

void TempoSyncControl::onFreeValueChanged (qsRandomizableSlider& source, qsRandomizableSlider& partner)
{
    if (linked && ! isUpdating && ! tempoSyncEnabled && ! isInitialising && isUsersChange (source))
    {
        isUpdating = true;
        partner.setValue (source.getValue(), juce::sendNotificationSync);
        isUpdating = false;
    }
}

void TempoSyncControl::onNoteValueChanged (qsRandomizableSlider& source, qsRandomizableSlider& partner, const juce::String& valueParamID)
{
    if (! isUsersChange (source))
        return;

    if (tempoSyncEnabled && bpmProvider != nullptr && apvts != nullptr && ! isInitialising)
        syncValueFromNoteValue (source, valueParamID);

    if (linked && ! isUpdating && tempoSyncEnabled && ! isInitialising)
    {
        isUpdating = true;
        partner.setValue (source.getValue(), juce::sendNotificationSync);
        isUpdating = false;
    }
}

void TempoSyncControl::onLinkClicked()
{
    linked = linkButton.getToggleState();
    if (! linked || isInitialising || ! isUsersChange (linkButton))
        return;

    if (tempoSyncEnabled)
        rightNoteSlider.setValue (leftNoteSlider.getValue(), juce::sendNotificationSync);
    else
        rightValueSlider.setValue (leftValueSlider.getValue(), juce::sendNotificationSync);
}

void TempoSyncControl::onSyncClicked()
{
    if (isInitialising)
        return;

    const bool was = tempoSyncEnabled;
    tempoSyncEnabled = tempoSyncButton.getToggleState();

    if (bpmProvider != nullptr && apvts != nullptr && was != tempoSyncEnabled && isUsersChange (tempoSyncButton))
    {
        const double bpm = currentBpm();
        const float msPerBeat = (float) (60000.0 / bpm);

        // Linked, the left side leads; each side's knob is set without moving its partner.
        const juce::ScopedValueSetter<bool> eachOnItsOwn (isUpdating, true);
        if (was && ! tempoSyncEnabled)
        {
            const auto freeValue = [&] (const qsRandomizableSlider& note) {
                const float m = noteMultiplier (note.getValue());
                return mode == Time ? clampLowerFirst (msPerBeat / m, minTimeMs, maxTimeMs)
                                    : clampLowerFirst ((float) ((double) m * bpm / 60.0), minValue, maxValue);
            };
            const float left = freeValue (leftNoteSlider);
            leftValueSlider.setValue (left, juce::sendNotificationSync);
            rightValueSlider.setValue (linked ? left : freeValue (rightNoteSlider), juce::sendNotificationSync);
        }
        else
        {
            const auto wanted = [&] (const qsRandomizableSlider& free) {
                const float v = (float) free.getValue();
                return mode == Time ? msPerBeat / v : (float) ((double) v * 60.0 / bpm);
            };
            const int leftIndex = nearestNoteIndex (wanted (leftValueSlider));
            const int rightIndex = linked ? leftIndex : nearestNoteIndex (wanted (rightValueSlider));
            leftNoteSlider.setValue (leftIndex, juce::sendNotificationSync);
            rightNoteSlider.setValue (rightIndex, juce::sendNotificationSync);

            if (mode == Time)
            {
                setFreeParameter (leftValueParamID,
                                  clampLowerFirst (msPerBeat / TempoSyncConstants::noteMultipliers[leftIndex], minTimeMs, maxTimeMs));
                setFreeParameter (rightValueParamID,
                                  clampLowerFirst (msPerBeat / TempoSyncConstants::noteMultipliers[rightIndex], minTimeMs, maxTimeMs));
            }
        }
    }

    updateSliderVisibility();
}

} // namespace qs
