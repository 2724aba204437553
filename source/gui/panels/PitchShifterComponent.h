#pragma once

#include "dsp/PitchShifter.h"
#include "gui/panels/StandInPanel.h"

namespace qs::gui
{

/** The pitch shifter panel: bound to its effect, shown as its titled frame until its controls come. */
class PitchShifterComponent : public StandInPanel
{
public:
    explicit PitchShifterComponent (qsCustomLookAndFeel& lf) : StandInPanel (lf, "pitch shifter", { "global", "pitchshifter" }) {}

    void setPitchShifter (qs::dsp::PitchShifter* effect, juce::AudioProcessorValueTreeState& tree)
    {
        pitchShifter = effect;
        bindTree (tree);
    }

    qs::dsp::PitchShifter* pitchShifter = nullptr;
};

} // namespace qs::gui
