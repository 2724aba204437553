#include "HpLpControl.h"

#include "modulation/qsModulationManager.h"

#include <type_traits>

namespace qs
{
namespace
{
/** Sets a tooltip on controls that carry one. */
template <typename Control>
void setTooltipWherePossible (Control& control, const juce::String& text)
{
    if constexpr (std::is_base_of_v<juce::SettableTooltipClient, Control>)
        control.setTooltip (text);
    else
        juce::ignoreUnused (control, text);
}
} // namespace

HpLpControl::FrequencyAttachment::FrequencyAttachment (juce::AudioProcessorValueTreeState& tree, const juce::String& minParamID,
                                                       const juce::String& maxParamID, qs::gui::TwoValueRotarySlider& s)
    : slider (s)
{
    auto* lowParam = tree.getParameter (minParamID);
    auto* highParam = tree.getParameter (maxParamID);
    if (lowParam == nullptr || highParam == nullptr)
        return;

    const auto& range = lowParam->getNormalisableRange();
    slider.minParamID = minParamID;
    slider.maxParamID = maxParamID;
    slider.defaultMinValue = lowParam->convertFrom0to1 (lowParam->getDefaultValue());
    slider.defaultMaxValue = highParam->convertFrom0to1 (highParam->getDefaultValue());
    slider.setRange (range.start, range.end, range.interval, range.skew);
    // Both thumbs at once, so the lower value never passes the old upper one on the way.
    slider.setMinAndMaxValues (lowParam->convertFrom0to1 (lowParam->getValue()), highParam->convertFrom0to1 (highParam->getValue()),
                               juce::dontSendNotification);

    lower = std::make_unique<juce::ParameterAttachment> (*lowParam, [this] (float v) {
        const juce::ScopedValueSetter<bool> guard (updatingSlider, true);
        slider.setMinValue (v, juce::dontSendNotification);
        lastMin = slider.getMinValue();
    });
    upper = std::make_unique<juce::ParameterAttachment> (*highParam, [this] (float v) {
        const juce::ScopedValueSetter<bool> guard (updatingSlider, true);
        slider.setMaxValue (v, juce::dontSendNotification);
        lastMax = slider.getMaxValue();
    });
    lower->sendInitialUpdate();
    upper->sendInitialUpdate();

    slider.onValueChange = [this] {
        if (updatingSlider)
            return;
        if (slider.getMinValue() != lastMin)
            lower->setValueAsCompleteGesture ((float) slider.getMinValue());
        if (slider.getMaxValue() != lastMax)
            upper->setValueAsCompleteGesture ((float) slider.getMaxValue());
        lastMin = slider.getMinValue();
        lastMax = slider.getMaxValue();
    };
}

HpLpControl::FrequencyAttachment::~FrequencyAttachment()
{
    slider.onValueChange = nullptr;
}

HpLpControl::HpLpControl (qsCustomLookAndFeel& lf) : lookAndFeel (&lf)
{
    setupControls();
}

HpLpControl::~HpLpControl()
{
    frequencyAttachment.reset();
    qAttachment.reset();
}

void HpLpControl::setupControls()
{
    frequencyKnob.setName ("HP/LP");
    frequencyKnob.repaint();
    setTooltipWherePossible (frequencyKnob, "High-pass and low-pass filter frequencies");
    addAndMakeVisible (frequencyKnob);

    qKnob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    qKnob.setName ("Q");
    qKnob.setTooltip ("Filter resonance/Q factor");
    addAndMakeVisible (qKnob);
}

juce::String HpLpControl::frequencyText (double hz)
{
    return juce::String (juce::roundToInt (hz)) + " Hz";
}

void HpLpControl::setup (juce::AudioProcessorValueTreeState& tree, const juce::String& idPrefix)
{
    apvts = &tree;
    prefix = idPrefix;

    // The new binding is made before the old one goes, so the knob is never without one.
    auto binding = std::make_unique<FrequencyAttachment> (tree, prefix + "HPFFreq", prefix + "LPFFreq", frequencyKnob);
    frequencyAttachment = std::move (binding);

    qAttachment.reset();
    if (tree.getParameter (prefix + "FilterQ") != nullptr)
        qAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, prefix + "FilterQ", qKnob);
}

void HpLpControl::setCompactMode (bool compact)
{
    if (compact == compactMode)
        return;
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
    const int k = (int) (lf.knobSize * s), w = (int) (lf.twoValueKnobWidth * s), h = (int) (lf.twoValueKnobHeight * s);
    return compact ? juce::Rectangle<int> (0, 0, w, h + (int) (5.0f * s) + k) : juce::Rectangle<int> (0, 0, k + w, h);
}

void HpLpControl::resetToDefaults()
{
    if (apvts == nullptr)
        return;

    const auto defaultOf = [this] (const juce::String& suffix, auto&& apply) {
        if (auto* p = apvts->getParameter (prefix + suffix))
            apply (p->convertFrom0to1 (p->getDefaultValue()));
    };
    defaultOf ("HPFFreq", [this] (float v) { frequencyKnob.setMinValue (v, juce::sendNotificationSync); });
    defaultOf ("LPFFreq", [this] (float v) { frequencyKnob.setMaxValue (v, juce::sendNotificationSync); });
    defaultOf ("FilterQ", [this] (float v) { qKnob.setValue (v, juce::sendNotificationSync); });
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
    if (compactMode)
        qKnob.setBounds ((w - k) / 2, h + (int) (5.0f * s), k, k);
    else
        qKnob.setBounds (w, 0, k, k);
}

} // namespace qs
