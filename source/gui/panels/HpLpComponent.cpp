#include "HpLpComponent.h"

namespace qs::gui
{

namespace
{
constexpr int K = ScaledLength::knob, TW = ScaledLength::twoValueW, TH = ScaledLength::twoValueH;
} // namespace

HpLpComponent::HpLpComponent (qsCustomLookAndFeel& lf)
    : EffectPanel (lf, { "filter", "filter", {}, true }), hpLp (lf)
{
    enableToggle.setTooltip ("Enable/disable HP/LP filter");
    // The cutoff pair on the left, Q to its right; it lies under the input meter's 3 px.
    buildControls ({ hpLpRow (hpLp, { { 5 }, { 40 }, { K, TW }, { TH } }).valueBox (60) });
}

HpLpComponent::~HpLpComponent()
{
    releaseControls();
}

void HpLpComponent::setHpLpFilter (qs::dsp::HpLpFilter* filter, juce::AudioProcessorValueTreeState& tree, const juce::String& prefix)
{
    hpLpFilter = filter;
    bindEffect (EffectLink::of (filter), tree, prefix);
    strip.setTags ({ effectTag() });
}

juce::StringArray HpLpComponent::getTags() const
{
    return { "global", effectTag(), "tone" };
}

juce::StringArray HpLpComponent::controlTags() const
{
    return { "global", "effects", effectTag(), "tone" };
}

void HpLpComponent::layoutExtras()
{
    // The toggle sits at the frame's corner, not a margin further in like the family's.
    const int c = lookAndFeel.scaled (lookAndFeel.titleBarButtonSize), four = lookAndFeel.scaled (4);
    enableToggle.setBounds (four, four, c, c);
    strip.setBounds (four + c + four, four, strip.getIdealWidth(), strip.getIdealHeight());
}

} // namespace qs::gui
