#pragma once

#include "gui/kit/PulseTimer.h"
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

class qsRandomizationController;

/** A text button that randomises or resets the controls of its tags through the randomisation
    controller. It can also follow a bool trigger parameter: a rise above 0.5 performs the action
    and sets the parameter back to 0 (a momentary pulse), both on the message thread, whatever
    thread the change came from. A right press opens the host's menu for the trigger parameter
    and never clicks. */
class qsRandomizationButton : public juce::TextButton,
                              public juce::AudioProcessorValueTreeState::Listener
{
public:
    enum class Action : int
    {
        randomize = 0,
        initialize = 1
    };

    qsRandomizationButton (const juce::String& buttonText, Action actionToPerform);
    ~qsRandomizationButton() override;

    /** Listens to `parameterID` of `tree` as the trigger (replacing an earlier binding). */
    void bindTrigger (juce::AudioProcessorValueTreeState& tree, const juce::String& parameterID);

    /** The click: with a controller and tags, randomise at full intensity or reset, then
        `onActionPerformed`, all holding the whole-state lock. */
    void perform();

    /** Runs a trigger that arrived since the last call, then sets the trigger back to 0 (the
        message thread's poll does this; tests may call it directly). */
    void handlePendingTrigger();

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    std::function<void()> onActionPerformed;
    juce::StringArray tags;
    qsRandomizationController* controller = nullptr;
    Action action;
    juce::AudioProcessorValueTreeState* apvts = nullptr;
    juce::String triggerParameterID;
    std::function<void (juce::RangedAudioParameter*, juce::Point<int>)> hostMenuCallback;
    bool ignoreNextMouseUp = false;

private:
    void unbindTrigger();

    /** Polls for a trigger from any thread without taking a lock on that thread. */
    struct TriggerPoll : qs::gui::PulseTimer
    {
        explicit TriggerPoll (qsRandomizationButton& b) : button (b) {}
        ~TriggerPoll() override { stopTimer(); }
        void timerCallback() override { button.handlePendingTrigger(); }
        qsRandomizationButton& button;
    };

    std::atomic<bool> triggerPending { false };
    TriggerPoll triggerPoll { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (qsRandomizationButton)
};
