#pragma once

#include "modulation/qsRandomizationManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace qs::gui
{

/** The host's context menu for a parameter, opened at a screen position (Alt + left click). */
using DAWContextMenuCallback = std::function<void (const juce::String& paramID, juce::Point<int> screenPosition)>;

/** What every randomisable control shares: its parameter, its tags, the randomisation map that
    holds its lock (and what else holds it, `heldByOtherLocks`), the host-menu callback and the
    right click that toggles the lock. A control without map or parameter ID has no lock: the lock
    gestures then do nothing. */
template <typename Base>
class RandomizableControl : public Base
{
public:
    using Base::Base;

    /** Sets the "randomizable" component property from the map (true for an ID without an entry)
        and repaints; does nothing without map or ID. */
    void updateRandomizableProperty()
    {
        if (randomizationManager == nullptr || paramID.isEmpty())
            return;

        this->getProperties().set ("randomizable", randomizationManager->isRandomizable (paramID));
        this->repaint();
    }

    /** Flips the control's entry in the map (the first toggle inserts "locked") and refreshes the
        property. False, and nothing changes, without map or ID. */
    bool toggleRandomizationLock()
    {
        if (randomizationManager == nullptr || paramID.isEmpty())
            return false;

        randomizationManager->toggle (paramID);
        updateRandomizableProperty();
        return true;
    }

    /** Alt + left click: the host menu for the parameter, when there is a callback and an ID. */
    void openHostMenu (const juce::MouseEvent& e) const
    {
        if (dawContextMenuCallback && paramID.isNotEmpty())
            dawContextMenuCallback (paramID, e.getScreenPosition());
    }

    void mouseDown (const juce::MouseEvent& e) override
    {
        if (e.mods.isPopupMenu() && ! e.mods.isCtrlDown() && ! e.mods.isShiftDown())
        {
            toggleRandomizationLock();
            return;
        }
        Base::mouseDown (e);
    }

    juce::String paramID;
    juce::StringArray tags;
    qsRandomizationManager* randomizationManager = nullptr;
    DAWContextMenuCallback dawContextMenuCallback;
    /** While this answers true, a randomisation leaves the control alone as if it were locked:
        locks on other values hold its value too (a side linked to a locked one). None: only its
        own lock counts. */
    std::function<bool()> heldByOtherLocks;
};

/** Alt held with the left button: the press that opens the host's parameter menu. */
inline bool isHostMenuPress (const juce::ModifierKeys& mods) noexcept
{
    return mods.isAltDown() && mods.isLeftButtonDown();
}

} // namespace qs::gui
