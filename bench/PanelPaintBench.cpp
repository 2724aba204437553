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

// The editor's own pages with their bound panels.
#include "core/QsEffectAudioProcessor.h"
#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "gui/panels/EffectPanel.h"
#include "support/TestAccess.h"

namespace
{
struct OpenPages
{
    explicit OpenPages (float scale)
    {
        processor.setUIScale (scale);
        editor.reset (dynamic_cast<QsEffectAudioProcessorEditor*> (processor.createEditor()));
        editor->initPreTab();
        editor->initToneTab();
        editor->initPostTab();
        editor->initBottomSection();
    }

    qs::gui::TabPageBase& page (int index) const
    {
        return index == 0 ? (qs::gui::TabPageBase&) *TestAccess::preTab (*editor)
             : index == 1 ? (qs::gui::TabPageBase&) *TestAccess::postTab (*editor)
                          : (qs::gui::TabPageBase&) *TestAccess::toneTab (*editor);
    }

    QsEffectAudioProcessor processor;
    std::unique_ptr<QsEffectAudioProcessorEditor> editor;
};

/** Counts what the processor tells the host. */
struct HostNotifications : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++count; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    long count = 0;
};

/** A whole page redrawn: every panel's cached image thrown away, then the page painted.
    Args: page (0 Pre, 1 Post, 2 Tone), UI scale in percent. */
void BM_PagePaint (benchmark::State& state)
{
    OpenPages pages ((float) state.range (1) / 100.0f);
    auto& page = pages.page ((int) state.range (0));
    page.setVisible (true);
    juce::Image image (juce::Image::ARGB, juce::jmax (1, page.getWidth()), juce::jmax (1, page.getHeight()), true);

    for (auto _ : state)
    {
        for (auto* panel : page.panels())
            panel->repaint();
        juce::Graphics g (image);
        page.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
    const char* names[] = { "Pre ", "Post ", "Tone " };
    state.SetLabel (names[state.range (0)] + std::to_string (page.getWidth()) + " x " + std::to_string (page.getHeight()));
}
BENCHMARK (BM_PagePaint)
    ->Args ({ 0, 100 })
    ->Args ({ 0, 200 })
    ->Args ({ 1, 100 })
    ->Args ({ 1, 200 })
    ->Args ({ 2, 100 })
    ->Args ({ 2, 200 })
    ->Unit (benchmark::kMillisecond);

/** Times meter ticks of `panels` once their meters have settled on the peaks held in their
    effects, and reports the meter repaints a tick asks for (a bar that moves by a pixel row or
    changes its over state). */
void timeMeterTicks (benchmark::State& state, const std::vector<qs::gui::EffectPanel*>& panels)
{
    for (int i = 0; i < 200; ++i) // settle
        for (auto* panel : panels)
            panel->timerCallback();

    long repaints = 0, ticks = 0;
    auto shown = [] (const qs::qsLevelMeter& m) { return std::make_pair ((int) (m.level * (float) m.getHeight()), m.isOver); };
    for (auto _ : state)
    {
        for (auto* panel : panels)
        {
            const auto in = shown (TestAccess::inputMeter (*panel)), out = shown (TestAccess::outputMeter (*panel));
            panel->timerCallback();
            repaints += (in != shown (TestAccess::inputMeter (*panel))) + (out != shown (TestAccess::outputMeter (*panel)));
        }
        ++ticks;
    }
    state.counters["repaints_per_tick"] = (double) repaints / (double) juce::jmax (1L, ticks);
}

/** One 30 Hz meter tick of every Post panel with its effect's peaks held steady; reports the
    meter repaints a tick asks for once the meters have settled (a bar that moves by a pixel row
    or changes its over state). */
void BM_PostMeterTick (benchmark::State& state)
{
    OpenPages pages (1.0f);
    std::vector<qs::gui::EffectPanel*> panels;
    for (auto* p : pages.page (1).panels())
        if (auto* panel = dynamic_cast<qs::gui::EffectPanel*> (p))
            panels.push_back (panel);

    auto& processor = pages.processor;
    auto& compressor = *processor.findEffect<qs::dsp::Compressor> ("comp2");
    for (auto* tap : { &compressor.meter, &processor.findEffect<qs::dsp::Flanger> ("flanger2")->meter,
                       &processor.findEffect<qs::dsp::Phaser> ("phaser2")->meter, &processor.findEffect<qs::dsp::Wah> ("wah2")->meter,
                       &processor.findEffect<qs::dsp::Tremolo>()->meter, &processor.findEffect<qs::dsp::Reverb>()->meter,
                       &processor.findEffect<qs::dsp::StereoDelay>()->meter })
    {
        tap->inputPeak = 0.5f;
        tap->outputPeak = 0.25f;
    }
    compressor.inputMagnitude = 0.5f;
    compressor.outputMagnitude = 0.25f;
    timeMeterTicks (state, panels);
    state.counters["panels"] = (double) panels.size();
}
BENCHMARK (BM_PostMeterTick)->Unit (benchmark::kMicrosecond);

/** The header's "rnd" at intensity 0.5 over all pages: the controller's pass over every "global"
    control plus the pages' share, as the header strip runs it; reports the host notifications. */
void BM_HeaderRandomise (benchmark::State& state)
{
    OpenPages pages (1.0f);
    auto randomise = [&pages] {
        pages.processor.randomizationController.randomizeByTagsWithIntensity ({ "global" }, 0.5f);
        pages.editor->randomizeSections (0.5f);
    };
    for (auto _ : state)
        randomise();

    // Knobs pass their new values on by message: count one randomise's host notifications once
    // the messages have run, outside the timed loop.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    HostNotifications ear;
    pages.processor.addListener (&ear);
    randomise();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    pages.processor.removeListener (&ear);
    state.counters["host_notifications"] = (double) ear.count;
}
BENCHMARK (BM_HeaderRandomise)->Unit (benchmark::kMillisecond);
} // namespace

// The pitch shifter's advanced settings opened from the Pre page, then switched to the other
// algorithm while open (close, build, bind, register and lay out the new one).
#include "gui/panels/PitchShifterComponent.h"

namespace
{
/** Gear open plus one algorithm switch, at UI scale (percent); closing and returning to the
    first algorithm are not timed. */
void BM_PitchAdvancedOpen (benchmark::State& state)
{
    OpenPages pages ((float) state.range (0) / 100.0f);
    auto& panel = *TestAccess::preTab (*pages.editor)->pitchShifterPanel;
    auto* algorithm = pages.processor.apvts.getParameter ("psAlgorithm");
    algorithm->setValueNotifyingHost (0.0f);

    for (auto _ : state)
    {
        panel.showAdvancedSettings();
        algorithm->setValueNotifyingHost (1.0f);
        benchmark::DoNotOptimize (panel.advancedPanel());

        state.PauseTiming();
        panel.showAdvancedSettings();
        algorithm->setValueNotifyingHost (0.0f);
        state.ResumeTiming();
    }
}
BENCHMARK (BM_PitchAdvancedOpen)->Arg (100)->Arg (200)->Unit (benchmark::kMillisecond);
} // namespace

// The bottom section's limiter and the Post page's output stage: one 30 Hz meter tick of both
// panels with their levels held steady.
namespace
{
/** Args: none. Reports the meter repaints a tick asks for once the meters have settled. */
void BM_LimiterOutputMeterTick (benchmark::State& state)
{
    OpenPages pages (1.0f);
    auto& limiterPanel = TestAccess::bottomSection (*pages.editor)->limiterPanel;
    auto* outputPanel = TestAccess::postTab (*pages.editor)->outputPanel.get();
    std::vector<qs::gui::EffectPanel*> panels { &limiterPanel, outputPanel };

    auto& processor = pages.processor;
    processor.findEffect<qs::dsp::Limiter>()->meter.inputPeak = 0.7f;
    processor.findEffect<qs::dsp::Limiter>()->meter.outputPeak = 0.6f;
    TestAccess::postEffectsLevel (processor) = 0.5f;
    TestAccess::outputLevel (processor) = 0.45f;
    timeMeterTicks (state, panels);
}
BENCHMARK (BM_LimiterOutputMeterTick)->Unit (benchmark::kMicrosecond);
} // namespace

// The amp's waveshaper curve editor: one paint, and the heaviest smoothing (the bar's right end).
#include "gui/panels/WaveshaperCurveEditor.h"

namespace
{
struct CurveEditorRig
{
    CurveEditorRig()
    {
        editor.setWaveshaperCurve (&processor.findEffect<qs::dsp::MultibandSaturator>()->getWaveshaperCurve());
        editor.setSize (210, 90);
    }

    QsEffectAudioProcessor processor;
    qsCustomLookAndFeel lf;
    qs::gui::WaveshaperCurveEditor editor { lf };
};

void BM_CurveEditorPaint (benchmark::State& state)
{
    CurveEditorRig rig;
    juce::Image image (juce::Image::ARGB, rig.editor.getWidth(), rig.editor.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        rig.editor.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
}
BENCHMARK (BM_CurveEditorPaint)->Unit (benchmark::kMicrosecond);

void BM_CurveSmoothingFull (benchmark::State& state)
{
    CurveEditorRig rig;
    for (auto _ : state)
        TestAccess::smoothButton (rig.editor).onRandomize (1.0f);
}
BENCHMARK (BM_CurveSmoothingFull)->Unit (benchmark::kMillisecond);
} // namespace
