#pragma once

#include "gui/kit/PulseTimer.h"
#include "TwoValueSliderBase.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace qs::gui
{

/** A knob with two thumbs on one arc that selects a range (for instance a sweep's lower and
    upper frequency). The arc runs clockwise from −2.34 to +2.34 radians around twelve o'clock;
    an upward drag of one pixel turns the grabbed thumb by 0.0234 radians (a horizontal one by
    half that; Shift ×0.1, Ctrl ×0.05, both ×0.005). */
class TwoValueRotarySlider : public TwoValueSliderBase
{
public:
    TwoValueRotarySlider();
    explicit TwoValueRotarySlider (const juce::String& name);
    ~TwoValueRotarySlider() override;

    static constexpr float arcStart = -2.34f, arcEnd = 2.34f;

    /** Arc angle (radians clockwise from twelve o'clock) of a value, and back (snapped, clamped). */
    float valueToAngle (double value) const;
    double angleToValue (float angle) const;

    /** The point of the value arc at an angle; (0, 0) without a `qsCustomLookAndFeel`. */
    juce::Point<float> getThumbPosition (float angle) const;

    void paint (juce::Graphics& g) override;

protected:
    juce::Point<float> thumbPositionFor (double value) const override { return getThumbPosition (valueToAngle (value)); }
    double draggedValue (double value, float delta, float dx, const juce::ModifierKeys& mods) const override;

private:
    struct ArcGeometry
    {
        float cx, cy, radius, lineWidth;
    };
    ArcGeometry arcGeometry (float s) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TwoValueRotarySlider)
};

/** Binds a two-value control to two parameters of a parameter tree, one per thumb: the control
    takes the lower parameter's range, its thumbs follow both parameters, and a change of the
    control sets both parameters (with host notification).

    Parameter changes may come from any thread (host automation): on the message thread they
    reach the control at once; from another thread they are only flagged, and a message-thread
    timer brings the control up to date (several changes in between count as one). Nothing is
    bound when either parameter is missing. A thumb's drag is a gesture on both parameters.
    Destroying the attachment removes its listeners and the control's `onValueChange` and
    `onDragGesture` that it installed (ending a drag's gesture still open). Create and destroy it on the message thread. */
class TwoValueRotarySliderAttachment : public juce::AudioProcessorParameter::Listener,
                                       private qs::gui::PulseTimer
{
public:
    TwoValueRotarySliderAttachment (juce::AudioProcessorValueTreeState& tree, const juce::String& minParameterID,
                                    const juce::String& maxParameterID, TwoValueSliderBase& control);
    ~TwoValueRotarySliderAttachment() override;

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    juce::AudioProcessorValueTreeState& apvts;
    juce::Component::SafePointer<TwoValueSliderBase> control;
    const juce::String minID, maxID;
    juce::RangedAudioParameter* minParameter = nullptr;
    juce::RangedAudioParameter* maxParameter = nullptr;
    bool ignoreCallbacks = false;

    /** How often the message thread looks for changes made on other threads. */
    static constexpr int refreshHz = 30;

private:
    /** The control's `onValueChange` while this attachment is bound. */
    struct ControlChanged
    {
        TwoValueRotarySliderAttachment* owner;
        void operator()() const { owner->controlChanged(); }
    };

    /** The control's `onDragGesture` while this attachment is bound: a drag is one gesture on
        both parameters. */
    struct DragGesture
    {
        TwoValueRotarySliderAttachment* owner;
        void operator() (bool begins) const { owner->dragGesture (begins); }
    };

    void timerCallback() override;
    void controlChanged();
    void dragGesture (bool begins);
    void refreshControl();

    std::atomic<bool> changedElsewhere { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TwoValueRotarySliderAttachment)
};

} // namespace qs::gui
