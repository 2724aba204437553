#pragma once

#include "dsp/TunerResult.h"
#include "gui/kit/qsCustomLookAndFeel.h"

namespace qs::gui
{

/** The tuner display: the note, its octave and the deviation in cents of the latest analysis. */
class TunerComponent : public juce::Component
{
public:
    explicit TunerComponent (qsCustomLookAndFeel& lookAndFeel);
    ~TunerComponent() override = default;

    void setTunerResult (const TunerResult& result);
    void paint (juce::Graphics& g) override;

    qsCustomLookAndFeel& lookAndFeel;
    TunerResult current;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TunerComponent)
};

} // namespace qs::gui
