/*
 * Edits one EQ band through four controls that are re-bound whenever the owner picks another band.
 * A single table pairs each control with its parameter suffix, and both binding and lookup go
 * through it. Binding drops the old attachments, builds the new IDs, attaches, then refreshes the
 * lock marks, which depend on those IDs. Edits and strip actions are passed to the owner through
 * optional callbacks.
 */
#include "ParametricEQBandEditorPanel.h"

#include "core/ParameterDefinitions.h"
#include "modulation/qsRandomizationController.h"
#include "modulation/qsRandomizationManager.h"

namespace qs::gui
{

ParametricEQBandEditorPanel::ParametricEQBandEditorPanel (qsCustomLookAndFeel& lf) : qs::qsAdvancedPanel (lf, "band editor")
{
    controlStrip.setCustomLookAndFeel (&lf);
    controlStrip.setTags ({ "curveeq-band" });
    controlStrip.barWidth = 30;
    addAndMakeVisible (controlStrip);

    // The combo's IDs are the filter type index + 1.
    const auto& types = qs::core::ParameterDefinitions::parametricEQFilterTypeNames();
    // The offset is needed because a JUCE combo box reserves ID 0 for "nothing selected".
    for (int i = 0; i < types.size(); ++i)
        typeCombo.addItem (types[i], i + 1);
    typeCombo.setTooltip ("Filter type for selected band");
    addAndMakeVisible (typeCombo);

    struct KnobSpec
    {
        // A reference, so the loop below sets up the member knobs themselves.
        qsRandomizableSlider& knob;
        const char* name;
        const char* valueSuffix;
        int decimals;
        double lo, hi, step;
        const char* tooltip;
    };
    const KnobSpec knobs[] = {
        { freqSlider, "Freq", " Hz", 0, 20.0, 20000.0, 1.0, "Frequency for selected band" },
        { qSlider, "Qx", "", 2, 0.1, 1.0, 0.01, "Q multiplier for this band (x Global Q)" },
        { gainSlider, "Gx", "", 2, -1.0, 1.0, 0.01, "Gain multiplier for this band (x Global Gain)" },
    };
    for (const auto& k : knobs)
    {
        k.knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        k.knob.setName (k.name);
        k.knob.setTextValueSuffix (k.valueSuffix);
        k.knob.setRange (k.lo, k.hi, k.step);
        k.knob.setNumDecimalPlacesToDisplay (k.decimals);
        k.knob.setTooltip (k.tooltip);
        k.knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 40, 12);
        addAndMakeVisible (k.knob);
    }
    // Must follow setRange, since the skew is worked out from the range: ln 0.5 / ln (980 / 19980)
    // is about 0.23, which puts 1000 Hz at half travel.
    freqSlider.setSkewFactorFromMidPoint (1000.0);

    updateSize();
}

ParametricEQBandEditorPanel::~ParametricEQBandEditorPanel()
{
    // Attachments go before the controls they drive.
    typeAttachment.reset();
    freqAttachment.reset();
    qAttachment.reset();
    gainAttachment.reset();
    controlStrip.setCustomLookAndFeel (nullptr);
}

std::array<ParametricEQBandEditorPanel::BandControl, 4> ParametricEQBandEditorPanel::bandControls()
{
    // The suffix is part of the parameter ID, not the displayed name: the knob shown as "Qx" is
    // bound through "Q".
    return { { { &freqSlider, "Freq" }, { &qSlider, "Q" }, { &gainSlider, "Gain" }, { &typeCombo, "Type" } } };
}

juce::Component* ParametricEQBandEditorPanel::findControl (const juce::String& suffix)
{
    for (const auto& c : bandControls())
        if (suffix == c.suffix)
            return c.widget;
    return nullptr;
}

void ParametricEQBandEditorPanel::setBandIndex (int band, juce::AudioProcessorValueTreeState& tree, const juce::String& prefix)
{
    // The old attachments go first, so nothing done to the controls from here on reaches the
    // previous band's parameters. With a negative band the method ends there, and the title and
    // IDs keep their last values.
    typeAttachment.reset();
    freqAttachment.reset();
    qAttachment.reset();
    gainAttachment.reset();
    if (band < 0)
        return;

    apvts = &tree;
    paramPrefix = prefix;
    bandIndex = band;
    title = "band " + juce::String (band + 1);
    repaint();

    using APVTS = juce::AudioProcessorValueTreeState;
    for (const auto& c : bandControls())
    {
        const auto id = prefix + c.suffix + juce::String (band);
        // A control whose parameter does not exist is skipped and stays unbound, as its attachment
        // was cleared above.
        if (tree.getParameter (id) == nullptr)
            continue;
        // The combo is the one entry in the table that is not a slider, so a failed cast means the
        // filter type.
        if (auto* knob = dynamic_cast<qsRandomizableSlider*> (c.widget))
        {
            // Creating the attachment moves the knob to the parameter's value, so a change handler
            // already installed can run during binding.
            auto attachment = std::make_unique<APVTS::SliderAttachment> (tree, id, *knob);
            (knob == &freqSlider ? freqAttachment : knob == &qSlider ? qAttachment : gainAttachment) = std::move (attachment);
            knob->paramID = id;
        }
        else
        {
            typeAttachment = std::make_unique<APVTS::ComboBoxAttachment> (tree, id, typeCombo);
            typeCombo.paramID = id;
        }
    }
    // Comes after the loop because the controls now carry new parameter IDs, whose locks may
    // differ from the last band's.
    refreshLockMarks();
}

void ParametricEQBandEditorPanel::setRandomizationSystem (qsRandomizationManager* manager, qsRandomizationController* controller)
{
    randomizationManager = manager;
    randomizationController = controller;
    // With a null controller the strip keeps what it had, while the controls below still get the
    // new manager.
    if (controller != nullptr)
    {
        controlStrip.controller = controller;
        controlStrip.modulationManager = controller->getModulationManager();
    }
    refreshLockMarks();
}

void ParametricEQBandEditorPanel::refreshLockMarks()
{
    for (auto* knob : { &freqSlider, &qSlider, &gainSlider })
    {
        knob->randomizationManager = randomizationManager;
        knob->updateRandomizableProperty();
    }
    typeCombo.randomizationManager = randomizationManager;
    typeCombo.updateRandomizableProperty();
}

void ParametricEQBandEditorPanel::setupValueChangeCallbacks()
{
    // The owner's callbacks are looked up when a control changes, so they may be set or replaced
    // after this call; an empty one is skipped.
    auto run = [] (const std::function<void()>& f) {
        if (f)
            f();
    };
    freqSlider.onValueChange = [this, run] { run (onFrequencyChanged); };
    qSlider.onValueChange = [this, run] { run (onQChanged); };
    gainSlider.onValueChange = [this, run] { run (onGainChanged); };
    typeCombo.onChange = [this, run] { run (onTypeChanged); };
}

void ParametricEQBandEditorPanel::setupCallbacks()
{
    // The whole band at once, whatever the intensity.
    controlStrip.afterRandomize = [this] (float) {
        if (onRandomize)
            onRandomize();
    };
    controlStrip.afterInit = [this] {
        if (onInit)
            onInit();
    };
}

void ParametricEQBandEditorPanel::updateSize()
{
    auto i = [this] (float v) { return lookAndFeel.scaled (v); };
    for (auto* knob : { &freqSlider, &qSlider, &gainSlider })
        knob->setTextBoxStyle (juce::Slider::TextBoxBelow, false, i (40), i (12));
    const int g = i (4), k = i (52);
    // Unscaled, the width is max (330, 80 + 75 + 3 * 52 + 7 * 4) = 339 and the height max (70, 52
    // + 8 + 6) = 70.
    setSize (std::max (i (330), i (80) + i (75) + 3 * k + 7 * g), std::max (i (70), k + 2 * g + i (6)));
    resized();
}

void ParametricEQBandEditorPanel::resized()
{
    auto i = [this] (float v) { return lookAndFeel.scaled (v); };
    const auto b = getLocalBounds();
    const int g = i (4), k = i (52);
    // The clamp keeps the knob height from going negative when the panel is shorter than its two
    // margins.
    const int e = std::max (0, b.getHeight() - 2 * i (3));
    const int top = b.getY() + i (3), mid = top + e / 2, left = b.getX() + i (6);

    controlStrip.setBounds (left, g, controlStrip.getIdealWidth(), controlStrip.getIdealHeight());
    // Twice mid is about the panel's height, so the combo hangs 2 * g above the bottom edge: at
    // height 70 its top is 70 - 18 - 8 = 44.
    typeCombo.setBounds (left, 2 * mid - i (18) - 2 * g, i (75), i (18));
    const int x1 = left + i (75) + 5 * g;
    int n = 0;
    // Unscaled, x1 is 6 + 75 + 20 = 101 and the step is 56, so the knobs start at 101, 157 and
    // 213.
    for (auto* knob : { &freqSlider, &qSlider, &gainSlider })
        knob->setBounds (x1 + n++ * (g + k), top, k, e);
}

void ParametricEQBandEditorPanel::setConnectionLineEndY (int y)
{
    // Like the two setters below, this only stores the value and asks for a repaint; the layout
    // does not depend on it.
    connectionLineEndY = y;
    repaint();
}

void ParametricEQBandEditorPanel::setOwnerDisabled (bool disabled)
{
    ownerDisabled = disabled;
    repaint();
}

void ParametricEQBandEditorPanel::setOwnerWidth (int width)
{
    ownerWidth = width;
    repaint();
}

} // namespace qs::gui
