#pragma once

#include "modulation/qsRandomizationManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qs::gui
{

/** What every randomisable control shares: its parameter, its tags, the randomisation map and
    the right click that toggles whether randomisation may change it. */
template <typename Base>
class RandomizableControl : public Base
{
public:
    using Base::Base;

    /** Sets the "randomizable" component property from the map (true without an entry). */
    void updateRandomizableProperty()
    {
        this->getProperties().set ("randomizable", randomizationManager == nullptr || randomizationManager->isRandomizable (paramID));
        this->repaint();
    }

    void mouseDown (const juce::MouseEvent& e) override
    {
        if (e.mods.isPopupMenu() && ! e.mods.isCtrlDown() && ! e.mods.isShiftDown())
        {
            if (randomizationManager != nullptr && paramID.isNotEmpty())
                randomizationManager->toggle (paramID);
            updateRandomizableProperty();
            return;
        }
        Base::mouseDown (e);
    }

    juce::String paramID;
    juce::StringArray tags;
    qsRandomizationManager* randomizationManager = nullptr;
};

} // namespace qs::gui
