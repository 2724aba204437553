#pragma once

#include <juce_core/juce_core.h>

namespace qs::dsp
{

/** The drawable transfer curve of the saturator. */
class WaveshaperCurve
{
public:
    int editMode = 0;
    int presetIndex = 0;
};

} // namespace qs::dsp
