#include "gui/kit/RandomizableEffectComponent.h"
#include "gui/kit/TwoValueRotarySlider.h"
#include "gui/kit/qsCustomLookAndFeel.h"
#include "gui/kit/qsRandomizableButton.h"
#include "gui/kit/qsRandomizableComboBox.h"
#include "gui/kit/qsRandomizableSlider.h"
#include "gui/kit/qsRandomizationControlStrip.h"

#include <benchmark/benchmark.h>

#include <array>

// One paint of a panel-sized fixture built from the kit: 12 knobs, 4 toggles, 2 combo boxes, a
// two-value knob and the randomisation strip, at UI scale 1.0 and 2.0. The panel's image cache
// is off, so every iteration draws every control (what a repaint after a change costs).

namespace
{
struct FixturePanel : qs::gui::RandomizableEffectComponent
{
    explicit FixturePanel (qsCustomLookAndFeel& lf)
    {
        setBufferedToImage (false);
        setLookAndFeel (&lf);
        const float s = lf.uiScale;

        int n = 0;
        for (auto& knob : knobs)
        {
            knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
            knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, (int) (60 * s), (int) (20 * s));
            knob.setRange (0.0, 1.0);
            knob.setValue (0.1 * (n % 10), juce::dontSendNotification);
            knob.setName ("Knob " + juce::String (n));
            knob.getProperties().set ("randomizable", n % 3 != 0);
            knob.getProperties().set ("hasModulation", n % 4 == 0);
            knob.getProperties().set ("modulationValue", 0.2);
            knob.getProperties().set ("modulationModulatedNorm", 0.6);
            knob.setBounds ((int) ((10 + (n % 6) * 75) * s), (int) ((40 + (n / 6) * 95) * s), (int) (70 * s), (int) (90 * s));
            addAndMakeVisible (knob);
            ++n;
        }

        n = 0;
        for (auto& toggle : toggles)
        {
            toggle.setButtonText ("Toggle " + juce::String (n));
            toggle.setToggleState (n % 2 == 0, juce::dontSendNotification);
            toggle.setBounds ((int) ((10 + n * 110) * s), (int) (235 * s), (int) (105 * s), (int) (22 * s));
            addAndMakeVisible (toggle);
            ++n;
        }

        n = 0;
        for (auto& box : boxes)
        {
            box.addItemList ({ "Sine", "Triangle", "Square", "Saw" }, 1);
            box.setSelectedId (n + 1, juce::dontSendNotification);
            box.setBounds ((int) ((10 + n * 130) * s), (int) (265 * s), (int) (120 * s), (int) (22 * s));
            addAndMakeVisible (box);
            ++n;
        }

        range.setName ("Sweep");
        range.setRange (20.0, 20000.0, 0.0, 0.25);
        range.setMinAndMaxValues (200.0, 4000.0, juce::dontSendNotification);
        range.valueSuffix = " Hz";
        range.showRangeColours = true;
        range.getProperties().set ("randomizable", true);
        range.setMaxModulationVisual (true, 0.8f);
        range.setBounds ((int) (280 * s), (int) (255 * s), (int) (100 * s), (int) (90 * s));
        addAndMakeVisible (range);

        strip.setCustomLookAndFeel (&lf);
        strip.setBounds ((int) (350 * s), (int) (4 * s), strip.getIdealWidth(), strip.getIdealHeight());
        addAndMakeVisible (strip);

        setSize ((int) (470 * s), (int) (350 * s));
    }

    ~FixturePanel() override { setLookAndFeel (nullptr); }

    void randomize() override {}
    void init() override {}

    std::array<qsRandomizableSlider, 12> knobs;
    std::array<qsRandomizableButton, 4> toggles;
    std::array<qsRandomizableComboBox, 2> boxes;
    qs::gui::TwoValueRotarySlider range;
    qs::qsRandomizationControlStrip strip;
};

void BM_PanelPaint (benchmark::State& state)
{
    qsCustomLookAndFeel lf;
    lf.setUIScale ((float) state.range (0) / 100.0f);
    FixturePanel panel (lf);
    juce::Image image (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        panel.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }

    state.SetLabel (juce::String (panel.getWidth()).toStdString() + " x " + juce::String (panel.getHeight()).toStdString());
}
BENCHMARK (BM_PanelPaint)->Arg (100)->Arg (200)->Unit (benchmark::kMicrosecond);
} // namespace
