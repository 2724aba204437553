#pragma once

#include "RandomizableControl.h"

namespace qs::gui
{
class ParameterLockManager;

/** The toggle of the modulation pop-up: a white toggle whose tick outline turns from cyan to
    white while its parameter is locked. The lock lives in the randomisation map, or, without
    one, in the processor's parameter lock map (which a host saves with the state). A right press
    toggles the lock and never clicks; Alt + left click opens the host's menu; a left double
    click restores `defaultState`. */
class RandomizableToggleButton : public juce::ToggleButton
{
public:
    RandomizableToggleButton();
    explicit RandomizableToggleButton (const juce::String& buttonText);
    ~RandomizableToggleButton() override;

    /** "randomizable" from the randomisation map (the lock map is not consulted). */
    void updateRandomizableProperty();
    /** Tick outline: white while locked, else cyan. */
    void updateOutlineColor();

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;

    ParameterLockManager* lockManager = nullptr;
    qsRandomizationManager* randomizationManager = nullptr;
    juce::String parameterID;
    juce::StringArray tags;
    bool defaultState = false;
    bool ignoreNextMouseUp = false;
    DAWContextMenuCallback dawContextMenuCallback;

private:
    /** The lock as the map in use holds it (true for an ID without an entry or without a map). */
    bool isRandomizable() const;
    /** False without a map or an ID. */
    bool toggleLock();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RandomizableToggleButton)
};

} // namespace qs::gui
