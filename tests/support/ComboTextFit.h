#pragma once

// Whether a combo box shows each of its choices whole: the choice's width in the font the
// look-and-feel gives the box, against the width of the text area of the box's label (its bounds
// less its border). A choice wider than that is squeezed, or cut to an ellipsis, when drawn.

#include "gui/kit/qsCustomLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <vector>

namespace testsupport
{

/** The label a combo box draws its text in (the framework keeps it private). */
inline const juce::Label* comboLabel (const juce::ComboBox& box)
{
    for (auto* child : box.getChildren())
        if (auto* label = dynamic_cast<const juce::Label*> (child))
            return label;
    return nullptr;
}

/** Where the box's label draws text. */
inline juce::Rectangle<int> comboTextArea (const juce::ComboBox& box)
{
    const auto* label = comboLabel (box);
    return label != nullptr ? label->getBorderSize().subtractedFrom (label->getLocalBounds()) : juce::Rectangle<int>();
}

/** One line per choice that does not fit (empty when all do): the choice, its width and height in
    the box's font, and the text area; and one when the label's font is not the box's. `leastScale` 1 asks for every choice unsqueezed; the
    label's least horizontal squeeze (the framework's default 0.7 when the label sets none) asks
    only that none is cut to an ellipsis. */
inline std::vector<juce::String> choicesThatDoNotFit (juce::ComboBox& box, qsCustomLookAndFeel& lookAndFeel, float leastScale = 1.0f)
{
    std::vector<juce::String> misfits;
    const auto font = lookAndFeel.getComboBoxFont (box);
    const auto area = comboTextArea (box);
    for (int i = 0; i < box.getNumItems(); ++i)
    {
        const auto text = box.getItemText (i);
        const float width = font.getStringWidthFloat (text);
        if (width * leastScale > (float) area.getWidth())
            misfits.push_back ("\"" + text + "\" " + juce::String (width, 1) + " x " + juce::String (font.getHeight(), 1) + " in "
                               + juce::String (area.getWidth()) + " x " + juce::String (area.getHeight()));
    }
    if (const auto* label = comboLabel (box); label == nullptr || std::abs (label->getFont().getHeight() - font.getHeight()) > 0.01f)
        misfits.push_back ("the label's font is not the box's");
    return misfits;
}

/** The least horizontal scale the box's label draws its text at before cutting it. */
inline float leastSqueeze (const juce::ComboBox& box)
{
    const auto* label = comboLabel (box);
    return label != nullptr && label->getMinimumHorizontalScale() > 0.0f ? label->getMinimumHorizontalScale()
                                                                          : juce::Font::getDefaultMinimumHorizontalScaleFactor();
}

} // namespace testsupport
