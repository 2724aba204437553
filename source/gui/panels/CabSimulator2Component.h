#pragma once

#include "dsp/CabSimulator2.h"
#include "gui/panels/StandInPanel.h"

namespace qs::gui
{

/** The cabinet panel: bound to its effect, shown as its titled frame until its controls come. */
class CabSimulator2Component : public StandInPanel
{
public:
    explicit CabSimulator2Component (qsCustomLookAndFeel& lf) : StandInPanel (lf, "cab sim", { "global", "cabsim2", "tone" }) {}

    void setCabSimulator2 (qs::dsp::CabSimulator2* effect, juce::AudioProcessorValueTreeState& tree)
    {
        cabSimulator = effect;
        bindTree (tree);
    }

    /** The panel's ideal size in scaled pixels (515 × 105 at scale 1), at the origin. */
    juce::Rectangle<int> getIdealBounds() const
    {
        return { 0, 0, customLookAndFeel.scaled (515), customLookAndFeel.scaled (105) };
    }

    qs::dsp::CabSimulator2* cabSimulator = nullptr;
};

} // namespace qs::gui
