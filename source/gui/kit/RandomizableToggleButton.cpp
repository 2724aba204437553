/*
 * Sorts mouse presses on a toggle into a host-menu request, a change of the parameter's lock, or
 * an ordinary click. The lock is read and written through whichever map the owner has set, and the
 * outline colour is then taken from it. The constructors take no map or ID, so the owner sets
 * those fields afterwards. Nothing here listens for lock changes made elsewhere;
 * `updateOutlineColor` has to be called after one.
 */
#include "RandomizableToggleButton.h"

#include "core/ParameterLockManager.h"

namespace qs::gui
{

RandomizableToggleButton::RandomizableToggleButton()
{
    setColour (juce::ToggleButton::textColourId, juce::Colours::white);
    setColour (juce::ToggleButton::tickColourId, juce::Colours::white);
    setColour (juce::ToggleButton::tickDisabledColourId, juce::Colours::cyan);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

RandomizableToggleButton::RandomizableToggleButton (const juce::String& buttonText) : RandomizableToggleButton()
{
    setButtonText (buttonText);
}

RandomizableToggleButton::~RandomizableToggleButton() = default;

void RandomizableToggleButton::updateRandomizableProperty()
{
    if (randomizationManager == nullptr || parameterID.isEmpty())
        return;

    getProperties().set ("randomizable", randomizationManager->isRandomizable (parameterID));
    repaint();
}

bool RandomizableToggleButton::isRandomizable() const
{
    if (parameterID.isEmpty())
        return true;
    // The randomisation map comes first when both maps are set. `toggleLock` chooses in the same
    // order, so a lock is read from the map it was written to.
    if (randomizationManager != nullptr)
        return randomizationManager->isRandomizable (parameterID);
    if (lockManager != nullptr)
    {
        const auto lockFlags = lockManager->getFlags();
        const auto it = lockFlags.find (parameterID);
        return it == lockFlags.end() || it->second;
    }
    return true;
}

void RandomizableToggleButton::updateOutlineColor()
{
    setColour (juce::ToggleButton::tickDisabledColourId, isRandomizable() ? juce::Colours::cyan : juce::Colours::white);
}

// The result tells `mouseDown` whether the outline needs refreshing. In the lock map true means
// unlocked: an ID with no entry reads as true, so its first toggle stores false and locks it.
bool RandomizableToggleButton::toggleLock()
{
    if (parameterID.isEmpty())
        return false;

    if (randomizationManager != nullptr)
    {
        randomizationManager->toggle (parameterID);
        updateRandomizableProperty();
        return true;
    }

    if (lockManager == nullptr)
        return false;

    // The lock map keeps its saved section outside the live parameter tree (a host may be saving
    // on another thread); the host only learns that the non-parameter state changed.
    lockManager->setFlag (parameterID, ! isRandomizable());
    lockManager->storeToTree();

    if (auto* tree = lockManager->getAPVTS())
        tree->processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));

    return true;
}

void RandomizableToggleButton::mouseDown (const juce::MouseEvent& e)
{
    // Tested before the right button, and returns even without a callback, so a host-menu press
    // neither changes the lock nor starts a click.
    if (isHostMenuPress (e.mods))
    {
        if (dawContextMenuCallback && parameterID.isNotEmpty())
            dawContextMenuCallback (parameterID, e.getScreenPosition());
        return;
    }

    if (e.mods.isRightButtonDown())
    {
        ignoreNextMouseUp = true;
        if (toggleLock())
        {
            updateOutlineColor();
            repaint();
        }
        return;
    }

    juce::ToggleButton::mouseDown (e);
}

void RandomizableToggleButton::mouseUp (const juce::MouseEvent& e)
{
    // The base class was not given the right press, so it is not given the release either.
    if (e.mods.isRightButtonDown())
    {
        ignoreNextMouseUp = false;
        return;
    }

    juce::ToggleButton::mouseUp (e);
}

void RandomizableToggleButton::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! e.mods.isRightButtonDown())
        setToggleState (defaultState, juce::sendNotification);
}

} // namespace qs::gui
