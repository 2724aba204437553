#pragma once

#include "dsp/TunerResult.h"
#include "gui/kit/qsCustomLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qs::gui
{

/** The tuner display: shows the note, octave and cents of the latest result it was handed. */
class TunerComponent : public juce::Component
{
public:
    explicit TunerComponent (qsCustomLookAndFeel& lf) : customLookAndFeel (lf) {}

    void setTunerResult (const TunerResult& result)
    {
        latest = result;
        repaint();
    }

    void paint (juce::Graphics& g) override
    {
        g.setColour (customLookAndFeel.textColour);
        g.setFont (customLookAndFeel.getScaledFont());
        g.drawText ("tuner", getLocalBounds(), juce::Justification::centred, false);
    }

    qsCustomLookAndFeel& customLookAndFeel;
    TunerResult latest {};
};

} // namespace qs::gui
