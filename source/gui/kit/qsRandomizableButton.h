#pragma once

#include "RandomizableControl.h"

/** A toggle button bound to a parameter that randomisation may change. */
class qsRandomizableButton : public qs::gui::RandomizableControl<juce::ToggleButton>
{
public:
    using RandomizableControl::RandomizableControl;

    bool defaultToggleState = false;
};
