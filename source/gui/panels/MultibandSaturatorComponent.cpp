/*
 * Builds the panel of a three-band saturator: a crossover knob, four knobs per band, two mix knobs
 * in a "type" frame and an editor for the waveshaper curve. The constructor gathers all knobs as
 * rows and hands them over in one go; setMultibandSaturator later binds them and connects the
 * editor to the saturator's curve. That curve is handled apart from the knobs, so strip callbacks
 * reload or randomise it, and the timer brings the editor up to date when the preset has changed
 * elsewhere.
 */
#include "MultibandSaturatorComponent.h"

#include "modulation/qsRandomizationController.h"

namespace qs::gui
{

namespace
{
// The knobs here are 60 × s whatever the theme's knob size.
constexpr int K = 60, TW = ScaledLength::twoValueW, TH = ScaledLength::twoValueH;

const char* const asymTip = "Asymmetry - scales waveform halves before saturation.\n-1=negative bias, 0=symmetric, +1=positive bias. DC removal always on.";
const char* const saturationTip = "Saturation drive amount in dB - amplification before tanh clipping (0 to 99 dB)";
const char* const wetTip = "Processed signal mix level - blend of saturated signal (0 to 1)";
const char* const dryTip = "Dry signal mix level - blend of clean signal (0 to 1)";

/** x of band n's frame (0 low, 1 mid, 2 high), or of the "type" frame for n = 3. */
ScaledLength bandX (int n)
{
    // Each frame is 270 wide with a gap of 5 after it, so in unscaled units the bands start at
    // 105, 380 and 655 and the type frame at 930. layoutExtras sizes the frames with the same 270;
    // change both together.
    ScaledLength x { 5, 100 };
    for (int i = 0; i < n; ++i)
        x = x.plus ({ 270, 5 });
    return x;
}

/** Knob k of a band whose frame starts at `frameX`: (k + 1) gaps of 5 and k knobs further on. */
ScaledLength bandKnobX (const ScaledLength& frameX, int k)
{
    // Relative to the frame, the knobs start at 5, 70, 135 and 200; the last one ends at 260,
    // inside the frame's 270.
    auto x = frameX;
    for (int i = 0; i <= k; ++i)
        x = x.plus ({ 5 });
    for (int i = 0; i < k; ++i)
        x = x.plus ({ K });
    return x;
}
} // namespace

MultibandSaturatorComponent::MultibandSaturatorComponent (qsCustomLookAndFeel& lf) : EffectPanel (lf, { "amp", "saturator", "amp", false })
{
    enableToggle.setTooltip ("Enable/disable multiband saturator");

    const ScaledLength knobY { 40, 20 }, size { K };
    // Collected first because buildControls takes the whole list at once.
    std::vector<ControlRow> rows;
    rows.push_back (twoValueRow (crossoverKnob, "LowMidSplit", "MidHighSplit", "Crossover", " Hz", 0, { { 5 }, { 40 }, { TW }, { TH } },
                                 "Crossover frequencies - low/mid and mid/high splits.\nGreen=low, Orange=mid, Blue=high")
                        .valueBox (60));

    const char* const bandNames[] = { "Low", "Mid", "High" };
    const char* const titles[] = { "low ", "mid ", "high " };
    for (int b = 0; b < 3; ++b)
    {
        auto& band = bands[(size_t) b];
        band.group.setText (titles[b]);
        band.group.setName ("minimal");
        // The frame covers the area of its band's knobs, so it must let clicks through to them.
        band.group.setInterceptsMouseClicks (false, false);
        addAndMakeVisible (band.group);

        // The band name is the first part of the parameter names, so the low band's first knob
        // gets "LowPreAsymmetry". Changing these strings changes which parameters are bound.
        const juce::String base (bandNames[b]);
        const auto x = bandX (b);
        rows.push_back (knobRow (band.asymSlider, base + "PreAsymmetry", "Asym", {}, { bandKnobX (x, 0), knobY, size, size }, asymTip).valueBox (60));
        rows.push_back (knobRow (band.saturationSlider, base + "Saturation", "Saturation", " dB", { bandKnobX (x, 1), knobY, size, size }, saturationTip)
                            .valueBox (60));
        rows.push_back (knobRow (band.wetSlider, base + "Wet", "Wet", {}, { bandKnobX (x, 2), knobY, size, size }, wetTip).valueBox (60));
        rows.push_back (knobRow (band.drySlider, base + "Dry", "Dry", {}, { bandKnobX (x, 3), knobY, size, size }, dryTip).valueBox (60));
    }

    typeGroup.setText ("type");
    typeGroup.setName ("minimal");
    typeGroup.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (typeGroup);
    const auto typeX = bandX (3);
    rows.push_back (knobRow (satKnob, "SatMix", "Sat", {}, { typeX.plus ({ 5 }), knobY, size, size }, "Algebraic saturation mix (soft symmetric clipping)")
                        .valueBox (60)
                        .keptByInit());
    // Past a gap, the Sat knob and another gap: 70 from the frame's left edge, ending at 130 of
    // its 140.
    rows.push_back (knobRow (wsKnob, "WsMix", "WS", {}, { typeX.plus ({ 5, K, 5 }), knobY, size, size }, "Waveshaper curve mix - blend of drawable waveshaper curve")
                        .valueBox (60)
                        .keptByInit());

    curveEditor = std::make_unique<WaveshaperCurveEditor> (lf);
    addAndMakeVisible (*curveEditor);

    buildControls (std::move (rows));
    crossoverKnob.showRangeColours = true;

    // The curve is not one of the rows above, so the strip's reset and randomise reach it through
    // these two callbacks. The random pick ignores the amount it is passed.
    strip.afterInit = [this] { reloadDefaultCurve(); };
    strip.afterRandomize = [this] (float) { pickRandomPreset(); };
}

MultibandSaturatorComponent::~MultibandSaturatorComponent()
{
    // Releases the controls while the knobs still exist; as members of this class they are gone
    // before the base destructor runs.
    releaseControls();
}

void MultibandSaturatorComponent::setMultibandSaturator (qs::dsp::MultibandSaturator* saturator, juce::AudioProcessorValueTreeState& tree)
{
    multibandSaturator = saturator;
    bindEffect (EffectLink::of (saturator), tree, {});

    // Strip actions go through the saturator's own fade; without a saturator they run at once.
    if (saturator != nullptr)
        strip.transitionWrapper = [saturator] (std::function<void()> action) { saturator->transition.requestTransition (std::move (action)); };
    else
        strip.transitionWrapper = [] (std::function<void()> action) { action(); };

    // Without a saturator this call is left out, and the editor keeps the curve it had.
    if (curveEditor != nullptr && saturator != nullptr)
        curveEditor->setWaveshaperCurve (&saturator->getWaveshaperCurve());
}

void MultibandSaturatorComponent::setRandomizationSystem (qsRandomizationManager* manager, qsRandomizationController* controller)
{
    EffectPanel::setRandomizationSystem (manager, controller);
    if (manager == nullptr || controller == nullptr || curveEditor == nullptr)
        return;

    // Comes after the base call, which runs even with null arguments; the editor needs both
    // objects, as the controller is passed on by reference.
    curveEditor->setRandomizationManager (manager);
    curveEditor->registerPresetBox (*controller);
}

void MultibandSaturatorComponent::reloadDefaultCurve()
{
    if (multibandSaturator == nullptr)
        return;

    multibandSaturator->getWaveshaperCurve().loadPreset (qs::dsp::WaveshaperCurve::SoftClip);
    // The preset was loaded straight into the saturator's curve, so the editor has to be told to
    // show it.
    if (curveEditor != nullptr)
        curveEditor->updateFromCurve();
}

void MultibandSaturatorComponent::pickRandomPreset()
{
    if (curveEditor != nullptr)
        curveEditor->pickRandomPreset (multibandSaturator != nullptr ? &multibandSaturator->getWaveshaperCurve() : nullptr);
}

void MultibandSaturatorComponent::timerCallback()
{
    EffectPanel::timerCallback();

    if (multibandSaturator == nullptr || curveEditor == nullptr || curveEditor->isDrawing())
        return;

    // The preset index counts from 0 and the box's IDs from 1, as a juce::ComboBox keeps 0 for
    // "nothing selected": preset 2 is shown as ID 3. Refreshing only on a difference spares a
    // redraw per tick, and the check above keeps a curve being drawn from being replaced under the
    // pen.
    const int shown = multibandSaturator->getWaveshaperCurve().currentPreset.load() + 1;
    if (curveEditor->selectedPresetId() != shown)
        curveEditor->updateFromCurve();
}

void MultibandSaturatorComponent::layoutExtras()
{
    auto& lf = lookAndFeel;
    auto i = [&lf] (float v) { return lf.scaled (v); };
    const int c = i (lf.titleBarButtonSize);

    // The toggle sits at the frame's corner, not a margin further in like the family's.
    enableToggle.setBounds (i (4), i (4), c, c);
    strip.setBounds (i (4) + c + i (4), i (4), strip.getIdealWidth(), strip.getIdealHeight());

    for (int b = 0; b < 3; ++b)
        bands[(size_t) b].group.setBounds (bandX (b).at (lf), i (40), i (270), i (90));

    // The editor starts one gap after this frame: unscaled, 930 + 140 + 5 = 1075, with a width of
    // 210.
    const int typeX = bandX (3).at (lf);
    typeGroup.setBounds (typeX, i (40), i (140), i (90));
    if (curveEditor != nullptr)
        curveEditor->setBounds (typeX + i (140) + i (5), i (40), i (120) + i (90), i (90));
}

} // namespace qs::gui
