#include "qsRandomizableComboBox.h"

qsRandomizableComboBox::~qsRandomizableComboBox() = default;

void qsRandomizableComboBox::selectRandomItem()
{
    if (const int n = getNumItems(); n > 0)
        setSelectedItemIndex (juce::Random().nextInt (n), juce::sendNotificationAsync);
}

void qsRandomizableComboBox::mouseDown (const juce::MouseEvent& e)
{
    if (qs::gui::isHostMenuPress (e.mods))
        return openHostMenu (e);

    if (e.mods.isRightButtonDown())
    {
        if (e.mods.isShiftDown())
            selectRandomItem();
        else
            toggleRandomizationLock();
        return;
    }

    qsComboBox::mouseDown (e);
}

void qsRandomizableComboBox::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! e.mods.isRightButtonDown())
        setSelectedId (defaultItemId, juce::sendNotification);
}
