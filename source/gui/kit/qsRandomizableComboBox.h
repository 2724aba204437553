#pragma once

#include "RandomizableControl.h"

/** A combo box bound to a parameter that randomisation may change. */
class qsRandomizableComboBox : public qs::gui::RandomizableControl<juce::ComboBox>
{
public:
    using RandomizableControl::RandomizableControl;

    int defaultItemId = 1;
};
