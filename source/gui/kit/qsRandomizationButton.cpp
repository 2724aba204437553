#include "qsRandomizationButton.h"

#include "modulation/qsRandomizationController.h"

namespace
{
constexpr int triggerPollHz = 30;
}

qsRandomizationButton::qsRandomizationButton (const juce::String& buttonText, Action actionToPerform)
    : juce::TextButton (buttonText), action (actionToPerform)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    onClick = [this] { perform(); };
}

qsRandomizationButton::~qsRandomizationButton()
{
    unbindTrigger();
}

void qsRandomizationButton::unbindTrigger()
{
    triggerPoll.stopTimer();

    if (apvts != nullptr && triggerParameterID.isNotEmpty())
        apvts->removeParameterListener (triggerParameterID, this);
}

void qsRandomizationButton::bindTrigger (juce::AudioProcessorValueTreeState& tree, const juce::String& parameterID)
{
    unbindTrigger();
    apvts = &tree;
    triggerParameterID = parameterID;
    triggerPending = false;

    if (parameterID.isEmpty())
        return;

    tree.addParameterListener (parameterID, this);
    triggerPoll.startTimerHz (triggerPollHz);
}

void qsRandomizationButton::perform()
{
    if (controller == nullptr || tags.isEmpty())
        return;

    const auto whole = qsRandomizationController::holdWholeState (controller);

    if (action == Action::randomize)
        controller->randomizeByTagsWithIntensity (tags, 1.0f);
    else
        controller->initializeByTags (tags);

    if (onActionPerformed)
        onActionPerformed();
}

void qsRandomizationButton::parameterChanged (const juce::String& parameterID, float newValue)
{
    // Any thread, the audio thread included: only a flag for the message thread.
    if (parameterID == triggerParameterID && newValue > 0.5f)
        triggerPending = true;
}

void qsRandomizationButton::handlePendingTrigger()
{
    if (! triggerPending.exchange (false))
        return;

    perform();

    if (apvts != nullptr && triggerParameterID.isNotEmpty())
        if (auto* parameter = apvts->getParameter (triggerParameterID))
            parameter->setValueNotifyingHost (0.0f);
}

void qsRandomizationButton::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
    {
        ignoreNextMouseUp = true;

        if (hostMenuCallback && apvts != nullptr && triggerParameterID.isNotEmpty())
            if (auto* parameter = apvts->getParameter (triggerParameterID))
                hostMenuCallback (parameter, e.getScreenPosition());
        return;
    }

    juce::TextButton::mouseDown (e);
}

void qsRandomizationButton::mouseUp (const juce::MouseEvent& e)
{
    if (ignoreNextMouseUp)
    {
        ignoreNextMouseUp = false;
        return;
    }

    juce::TextButton::mouseUp (e);
}
