/*
 * Steps the selection with the wheel and, when useCustomPopup is set, shows the drop-down itself
 * instead of leaving it to juce::ComboBox. That menu is asynchronous: showPopup returns at once,
 * and applyPopupResult later finishes the choice using the ID selected at opening.
 */
#include "qsComboBox.h"

#include "core/InputClock.h"

qsComboBox::qsComboBox (const juce::String& name) : juce::ComboBox (name)
{
    childrenChanged(); // the label made by the framework's constructor
}

qsComboBox::~qsComboBox() = default;

void qsComboBox::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    const int count = getNumItems();

    if (count == 0 || juce::approximatelyEqual (wheel.deltaY, 0.0f))
        return;

    const auto now = qs::core::InputClock::now();
    if (now - lastWheelTime <= 99u)
        return;
    // Only accepted events move this mark, so a continuous spin still steps at intervals.
    lastWheelTime = now;

    // No selection (-1) counts as index 0: wheel down picks index 1, wheel up does nothing.
    const int current = juce::jmax (0, getSelectedItemIndex());
    int target = current + 1;

    if (wheel.deltaY > 0.0f)
    {
        target = current - 1;
        if (target == -1)
            return;
    }

    target = juce::jmin (target, count - 1);
    if (target != current)
        setSelectedItemIndex (target, juce::sendNotificationAsync);
}

void qsComboBox::childrenChanged()
{
    juce::ComboBox::childrenChanged();

    for (auto* child : getChildren())
        child->setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

juce::MouseCursor qsComboBox::getMouseCursor()
{
    return juce::MouseCursor::PointingHandCursor;
}

void qsComboBox::showPopup()
{
    if (! useCustomPopup)
    {
        juce::ComboBox::showPopup();
        return;
    }

    const int selectedId = getSelectedId();
    // A copy, so the ticks and look-and-feel set below leave the box's own menu alone.
    auto menu = *getRootMenu();

    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        auto& item = it.getItem();
        if (item.itemID != 0)
            item.isTicked = item.itemID == selectedId;
    }

    auto& lf = getLookAndFeel();
    menu.setLookAndFeel (&lf);

    auto* shownLabel = dynamic_cast<juce::Label*> (getChildComponent (0));
    juce::Label fallbackLabel;
    const auto options = lf.getOptionsForComboBoxPopupMenu (*this, shownLabel != nullptr ? *shownLabel : fallbackLabel);

    menu.showMenuAsync (options, [safe = juce::Component::SafePointer<qsComboBox> (this), selectedId] (int result) {
        applyPopupResult (safe, selectedId, result);
    });
}

void qsComboBox::applyPopupResult (juce::Component::SafePointer<qsComboBox> box, int selectedIdWhenOpened, int result)
{
    if (box == nullptr)
        return;

    // Comes before the zero test because a dismissed menu must also clear the box's popup state.
    box->hidePopup();

    if (result == 0)
        return;

    // Setting the ID already selected would notify nobody, so picking it again calls onChange
    // directly and synchronously.
    if (result == selectedIdWhenOpened)
    {
        if (box->onChange)
            box->onChange();
        return;
    }

    box->setSelectedId (result, juce::sendNotificationAsync);
}
