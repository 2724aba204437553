/*
 * Binds, lays out and resets a two-thumb frequency knob and a Q knob. setup() ties them to a
 * parameter tree and keeps its pointer and the prefix, which resetToDefaults() reads later. Sizes
 * come from the look-and-feel on each call, so getIdealBounds() and resized() must keep the same
 * arithmetic or the knobs will not fill the bounds asked for.
 */
#include "HpLpControl.h"

#include "CursorFactory.h"
#include "modulation/qsModulationManager.h"

namespace qs
{

HpLpControl::HpLpControl (qsCustomLookAndFeel& lf) : lookAndFeel (&lf)
{
    qKnob.setMouseCursor (CursorFactory::pinchCursor());
    setupControls();
}

HpLpControl::~HpLpControl()
{
    // The attachments refer to the knobs and to the tree's parameters, so both must still exist
    // here.
    frequencyAttachment.reset();
    qAttachment.reset();
}

void HpLpControl::setupControls()
{
    frequencyKnob.setName ("HP/LP");
    frequencyKnob.repaint();
    frequencyKnob.valueSuffix = " Hz";
    frequencyKnob.decimalPlaces = 0;
    frequencyKnob.setTooltip ("High-pass and low-pass filter frequencies");
    addAndMakeVisible (frequencyKnob);

    qKnob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    qKnob.setName ("Q");
    qKnob.setTooltip ("Filter resonance/Q factor");
    addAndMakeVisible (qKnob);
}

void HpLpControl::setup (juce::AudioProcessorValueTreeState& tree, const juce::String& idPrefix)
{
    // Only the pointer is kept, so the tree must outlive any later reset.
    apvts = &tree;
    prefix = idPrefix;

    // The new binding is made before the old one goes, so the knob is never without one.
    auto binding = std::make_unique<qs::gui::TwoValueRotarySliderAttachment> (tree, prefix + "HPFFreq", prefix + "LPFFreq", frequencyKnob);
    frequencyAttachment = std::move (binding);

    // Dropped before the check: with no Q parameter under the new prefix, the knob ends up
    // unbound, not tied to the former one.
    qAttachment.reset();
    if (tree.getParameter (prefix + "FilterQ") != nullptr)
        qAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, prefix + "FilterQ", qKnob);
}

void HpLpControl::setCompactMode (bool compact)
{
    if (compact == compactMode)
        return;
    // The bounds may stay the same, so the layout is run by hand; resizing to the ideal bounds is
    // left to the caller.
    compactMode = compact;
    resized();
}

juce::Rectangle<int> HpLpControl::getIdealBoundsUnscaled (bool compact)
{
    return compact ? juce::Rectangle<int> (0, 0, 100, 155) : juce::Rectangle<int> (0, 0, 160, 90);
}

juce::Rectangle<int> HpLpControl::getIdealBounds (qsCustomLookAndFeel& lf, bool compact)
{
    const float s = lf.uiScale;
    // Each size is cut to whole pixels on its own, as in resized(): at a scale of 1.5 the gap of 5
    // becomes 7.
    const int k = (int) (lf.knobSize * s), w = (int) (lf.twoValueKnobWidth * s), h = (int) (lf.twoValueKnobHeight * s);
    return compact ? juce::Rectangle<int> (0, 0, w, h + (int) (5.0f * s) + k) : juce::Rectangle<int> (0, 0, k + w, h);
}

void HpLpControl::resetToDefaults()
{
    if (apvts == nullptr)
        return;

    // The default is stored as 0 to 1 and converted to the parameter's own range; a missing
    // parameter gives the knob's current value, which leaves it where it is.
    const auto defaultOf = [this] (const juce::String& suffix, double otherwise) {
        auto* p = apvts->getParameter (prefix + suffix);
        return p != nullptr ? (double) p->convertFrom0to1 (p->getDefaultValue()) : otherwise;
    };
    // Both cutoffs at once: one set alone would be pushed past the other.
    frequencyKnob.setMinAndMaxValues (defaultOf ("HPFFreq", frequencyKnob.minValue), defaultOf ("LPFFreq", frequencyKnob.maxValue),
                                      juce::sendNotificationSync);
    qKnob.setValue (defaultOf ("FilterQ", qKnob.getValue()), juce::sendNotificationSync);
}

void HpLpControl::setupModulation (qs::modulation::qsModulationManager* manager)
{
    if (manager != nullptr)
        manager->setupTwoValueSliderModulation (&frequencyKnob);
}

void HpLpControl::resized()
{
    const float s = lookAndFeel->uiScale;
    const int k = (int) (lookAndFeel->knobSize * s), w = (int) (lookAndFeel->twoValueKnobWidth * s),
              h = (int) (lookAndFeel->twoValueKnobHeight * s);

    frequencyKnob.setBounds (0, 0, w, h);
    // Compact puts Q below, centred: with w 100 and k 50 it starts at x 25. Otherwise it sits to
    // the right, level with the top.
    if (compactMode)
        qKnob.setBounds ((w - k) / 2, h + (int) (5.0f * s), k, k);
    else
        qKnob.setBounds (w, 0, k, k);
}

} // namespace qs
