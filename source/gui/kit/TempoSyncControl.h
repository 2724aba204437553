#pragma once

#include "SvgIconButton.h"
#include "qsCustomLookAndFeel.h"
#include "qsRandomizableSlider.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace qs
{

/** Two knobs for a left/right pair of rates (Hz) or delay times (ms) that either hold free values
    or follow the host tempo as note values, with a link toggle (both sides move together) and a
    tempo-sync toggle between them.

    While sync is on, every note-value change writes the matching free value into the free
    parameter, computed from the tempo of that moment. Switching sync off turns the note values
    into free values; switching it on picks the nearest note value for each side. Each of these
    answers the user's own change of the control (a knob turned or typed, a click, its reset or
    randomisation) and is part of that change; a value the control only shows (a host's value, a
    restore, a preset, an undo) sets nothing else, so each parameter keeps the value it was
    given. Message thread. */
class TempoSyncControl : public juce::Component,
                         private juce::Slider::Listener,
                         private juce::Button::Listener
{
public:
    enum Mode
    {
        Rate = 0,
        Time = 1
    };

    TempoSyncControl (qsCustomLookAndFeel& lookAndFeel, Mode mode);
    ~TempoSyncControl() override;

    void setup (juce::AudioProcessorValueTreeState& tree, const juce::String& leftPrefix, const juce::String& rightPrefix,
                const juce::String& syncParamID, std::function<double()> bpmProvider, const juce::String& linkParamID);
    void setup (juce::AudioProcessorValueTreeState& tree, const juce::String& prefix, std::function<double()> bpmProvider);

    void updateSliderVisibility();
    void setValueRange (float minimum, float maximum);
    static juce::Rectangle<int> getIdealBounds (qsCustomLookAndFeel& lookAndFeel);
    void resetToDefaults();
    void resized() override;

    void setupSliders();
    void loadIcons();
    void syncValueFromNoteValue (qsRandomizableSlider& noteSlider, const juce::String& valueParamID);

    /** A tempo that is not finite or not above zero counts as 120 BPM. */
    static double sanitiseBpm (double bpm) noexcept;

    Mode mode;
    qsCustomLookAndFeel* lookAndFeel;
    qsRandomizableSlider leftValueSlider, rightValueSlider, leftNoteSlider, rightNoteSlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> leftValueAttachment, rightValueAttachment,
        leftNoteAttachment, rightNoteAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> tempoSyncAttachment, linkAttachment;
    qs::gui::SvgIconButton linkButton { "link" }, tempoSyncButton { "tempoSync" };
    bool linked;
    bool tempoSyncEnabled = false;
    bool isUpdating = false;
    bool isInitialising = false;
    std::function<double()> bpmProvider;
    juce::AudioProcessorValueTreeState* apvts = nullptr;
    juce::String leftValueParamID, rightValueParamID;
    float minValue = 0.1f, maxValue = 10.0f;

private:
    /** Called before the attachments (listeners added later are called first): a change the
        attachment has not yet written to the parameter is the user's own; one that shows what
        the parameter already holds is the parameter's. */
    void sliderValueChanged (juce::Slider* slider) override;
    void buttonClicked (juce::Button* button) override;
    void noteWhoseChange (const juce::Component& widget, bool shown);
    /** Listens in front of the attachments made since (setup makes new ones). */
    void listenInFront();
    /** The latest change of `widget` was the user's own. */
    bool isUsersChange (const juce::Component& widget) const { return usersChange == &widget; }

    const juce::Component* usersChange = nullptr;
    juce::String leftNoteParamID, rightNoteParamID, syncParamID, linkParamID;

    /** The last values one parameter took from threads other than the message thread (the
        host's automation, a restore on a host thread), written there lock-free. An attachment
        shows a value its parameter had, though the host may have moved it again before the
        change reaches this control: a value among these, or the one it holds now, is the
        parameter's, not the user's. */
    class RecentValues : private juce::AudioProcessorParameter::Listener
    {
    public:
        explicit RecentValues (juce::RangedAudioParameter& parameter);
        ~RecentValues() override;
        juce::RangedAudioParameter& parameter;
        /** Whether the parameter had a normalised value of which `matches` is true, lately or now. */
        bool hadValue (const std::function<bool (float)>& matches) const;

    private:
        void parameterValueChanged (int, float newValue) override;
        void parameterGestureChanged (int, bool) override {}
        std::array<std::atomic<float>, 16> values;
        std::atomic<unsigned> next { 0 };
    };
    std::vector<std::unique_ptr<RecentValues>> recentValues;
    const RecentValues* recentValuesOf (const juce::String& paramID) const;
    void followRecentValues();

    double currentBpm() const;
    void installNoteNames();
    void onFreeValueChanged (qsRandomizableSlider& source, qsRandomizableSlider& partner);
    void onNoteValueChanged (qsRandomizableSlider& source, qsRandomizableSlider& partner, const juce::String& valueParamID);
    void onLinkClicked();
    void onSyncClicked();
    void setFreeParameter (const juce::String& paramID, float value);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TempoSyncControl)
};

} // namespace qs
