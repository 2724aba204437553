/*
 * Measures widget costs by calling timer callbacks and painting directly from the benchmark loops,
 * so setup stays outside the timing. The two tick benchmarks each build their own rig, which ties
 * a parameter tree, a modulation manager and the knobs together by shared parameter ids, then
 * stops the timers. The paint benchmark needs no tree or manager: it lays out controls under a
 * scaled look-and-feel and draws them into one image.
 */
#include "gui/kit/qsCustomLookAndFeel.h"
#include "gui/kit/qsRandomizableButton.h"
#include "gui/kit/qsRandomizableComboBox.h"
#include "gui/kit/qsRandomizableSlider.h"
#include "modulation/qsModulationManager.h"
#include "support/ParameterTreeHolder.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

// The widget kit's share of the 30 Hz modulation display: one tick of the modulation manager
// over 200 hooked, modulated knobs (it mirrors every knob's modulation into its properties), and
// one tick of the knobs' own timers. Target: under 1 ms per tick together.
// And one paint of a panel's worth of controls (12 knobs, 4 toggles, 2 combo boxes) at 100 % and
// 200 %, into an image.

namespace
{
// Sizes both the parameter layout and the knob list, so ids p0 to p199 exist on both sides.
constexpr int knobCount = 200;

struct ModulatedKnobs
{
    ModulatedKnobs() : holder (layout())
    {
        manager.initialize (&holder.tree);
        manager.stopTimer(); // ticked by hand

        qs::modulation::qsModulationSettings settings;
        settings.lfoEnabled = true;
        settings.lfoDepth = 0.5f;

        for (int i = 0; i < knobCount; ++i)
        {
            const auto id = "p" + juce::String (i);
            manager.setSettings (id, settings);

            auto& knob = *knobs.emplace_back (std::make_unique<qsRandomizableSlider> (id));
            knob.setRange (0.0, 1.0);
            knob.setVisible (true);
            knob.paramID = id;
            manager.setupSliderModulation (&knob);
            // Stopped last, so a timer started by any of the setup calls above is off as well.
            knob.stopTimer();
        }
    }

    // Static because the constructor calls it to build the first member, before the rest of the
    // object exists.
    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        for (int i = 0; i < knobCount; ++i)
            l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID ("p" + juce::String (i), 1), "P", 0.0f, 1.0f, 0.5f));
        return l;
    }

    // Members are destroyed in reverse: the knobs first, then the manager that was given pointers
    // to them, then the tree the manager was initialised with. Keep this order.
    testsupport::ParameterTreeHolder holder;
    qs::modulation::qsModulationManager manager;
    std::vector<std::unique_ptr<qsRandomizableSlider>> knobs;
};

void BM_ModulationManagerTick200Knobs (benchmark::State& state)
{
    ModulatedKnobs rig;
    for (auto _ : state)
        rig.manager.timerCallback();
}
BENCHMARK (BM_ModulationManagerTick200Knobs)->Unit (benchmark::kMicrosecond);

// One iteration covers all 200 knobs. The manager is not ticked here, so the knobs work from the
// state that setup left.
void BM_KnobTimersTick200Knobs (benchmark::State& state)
{
    ModulatedKnobs rig;
    for (auto _ : state)
        for (auto& knob : rig.knobs)
            knob->timerCallback();
}
BENCHMARK (BM_KnobTimersTick200Knobs)->Unit (benchmark::kMicrosecond);

void BM_PanelControlsPaint (benchmark::State& state)
{
    qsCustomLookAndFeel lf;
    lf.setUIScale ((float) state.range (0) / 100.0f);
    // Set before any control is built, since components without a look-and-feel of their own use
    // the default one.
    juce::LookAndFeel::setDefaultLookAndFeel (&lf);

    juce::Component panel;
    panel.setSize (lf.scaled (500), lf.scaled (300));
    std::vector<std::unique_ptr<juce::Component>> controls;

    for (int i = 0; i < 12; ++i)
    {
        auto knob = std::make_unique<qsRandomizableSlider> ("Knob " + juce::String (i));
        knob->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob->setTextBoxStyle (juce::Slider::TextBoxBelow, false, lf.scaled (70), lf.scaled (20));
        knob->setRange (0.0, 1.0);
        knob->setValue (i / 12.0, juce::dontSendNotification);
        knob->getProperties().set ("randomizable", i % 3 != 0);
        // Six columns by two rows, in unscaled units: knob 7 is column 1, row 1, so x = 90 and y =
        // 100.
        knob->setBounds (lf.scaled (10.0f + 80.0f * (float) (i % 6)), lf.scaled (10.0f + 90.0f * (float) (i / 6)), lf.scaled (70),
                         lf.scaled (80));
        controls.push_back (std::move (knob));
    }
    for (int i = 0; i < 4; ++i)
    {
        auto toggle = std::make_unique<qsRandomizableButton> ("Toggle");
        toggle->setToggleState (i % 2 == 0, juce::dontSendNotification);
        toggle->getProperties().set ("randomizable", true);
        toggle->setBounds (lf.scaled (10.0f + 100.0f * (float) i), lf.scaled (200), lf.scaled (90), lf.scaled (26));
        controls.push_back (std::move (toggle));
    }
    for (int i = 0; i < 2; ++i)
    {
        auto box = std::make_unique<qsRandomizableComboBox>();
        box->addItemList ({ "Sine", "Triangle", "Square" }, 1);
        // Item ids start at 1 because JUCE reserves 0 for no selection; the boxes show Sine and
        // Triangle.
        box->setSelectedId (1 + i, juce::dontSendNotification);
        box->setBounds (lf.scaled (10.0f + 120.0f * (float) i), lf.scaled (240), lf.scaled (110), lf.scaled (26));
        controls.push_back (std::move (box));
    }
    // The panel only refers to its children; the vector keeps ownership.
    for (auto& c : controls)
        panel.addAndMakeVisible (*c);

    juce::Image image (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        panel.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }

    // The controls go while the look-and-feel still exists, and the default is reset because it
    // points to a local about to be destroyed.
    controls.clear();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
BENCHMARK (BM_PanelControlsPaint)->Arg (100)->Arg (200)->Unit (benchmark::kMicrosecond);
} // namespace
