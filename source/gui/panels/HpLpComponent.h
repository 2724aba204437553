#pragma once

#include "dsp/tone/HpLpFilter.h"
#include "gui/kit/HpLpControl.h"
#include "gui/panels/EffectPanel.h"

namespace qs::gui
{

/** The panel of one tone-section high-pass/low-pass pair ("flt1" before the saturator, "flt2"
    after it): the two-thumb cutoff knob and Q of an `HpLpControl`. Its controls also answer to
    the Tone page's strip ("tone"), which reaches the enable toggle as well; its own strip
    reaches only its own cutoffs and Q. Its reset switches the filter back to its default state.
    Message thread. */
class HpLpComponent : public EffectPanel
{
public:
    explicit HpLpComponent (qsCustomLookAndFeel& lf);
    ~HpLpComponent() override;

    void setHpLpFilter (qs::dsp::HpLpFilter* filter, juce::AudioProcessorValueTreeState& tree, const juce::String& prefix);

    /** {"global", prefix, "tone"}; {"global", "filter", "tone"} before binding. */
    juce::StringArray getTags() const override;
    juce::StringArray controlTags() const override;
    juce::StringArray enableTags() const override { return { "global", "tone" }; }

    qs::dsp::HpLpFilter* hpLpFilter = nullptr;

private:
    friend struct ::TestAccess;

    qs::HpLpControl hpLp;

protected:
    void layoutExtras() override;
};

} // namespace qs::gui
