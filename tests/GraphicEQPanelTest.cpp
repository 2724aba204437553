// The graphic EQ panel and its curve graph: layout, binding and registration, randomise and reset
// (with and without the crossfade), the analyser hand-over from the timer and when the timer runs,
// a modulated Strength moving the curve, labels that follow the UI scale, drawing the curve with
// the pen and the frozen range, "Load IR", and the header's randomise reaching the shown curves.

#include "TestHelpers.h"

#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "gui/panels/EQSelectorComponent.h"
#include "gui/panels/GraphicEQComponent.h"
#include "modulation/qsModulationManager.h"
#include "modulation/qsRandomizationController.h"
#include "support/AudioFiles.h"
#include "support/EditorSupport.h"
#include "support/GraphicEQRig.h"
#include "support/ImageInk.h"
#include "support/MouseEvents.h"
#include "support/TestAccess.h"
#include "support/XDisplay.h"
#include "validation/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace
{
using qs::gui::GraphicEQComponent;
using qs::gui::GraphicEQCurveGraph;
using testhelpers::paramValue;
using testhelpers::pumpMessages;
using testhelpers::setParam;

using testsupport::graphiceq::PanelRig;

juce::String text (juce::Rectangle<int> r) { return r.toString(); }

/** One analyser frame of a sine at bin 100 on the pre or post side. */
void feedFrame (qs::dsp::GraphicEQ& eq, bool post)
{
    std::vector<float> samples (qs::dsp::EQSpectrumAnalyser::frameSize);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 100.0f * (float) i / (float) samples.size());
    if (post)
        eq.analyser.processPost (samples.data(), (int) samples.size());
    else
        eq.analyser.processPre (samples.data(), (int) samples.size());
}

qs::modulation::qsModulationSettings runningLfo()
{
    qs::modulation::qsModulationSettings s;
    s.lfoEnabled = true;
    s.rate = 1.0f;
    return s;
}

float peakOf (const GraphicEQCurveGraph::Spectrum& s)
{
    return *std::max_element (s.begin(), s.end());
}
} // namespace

//==============================================================================
TEST (GraphicEQPanel, LayoutAtScaleOneAndTwo)
{
    struct Row
    {
        float scale;
        juce::Rectangle<int> strip, strength, q, output, loadIR, bands, analyser, graph;
    };
    const Row rows[] = {
        { 1.0f, { 34, 4, 0, 0 }, { 5, 40, 60, 60 }, { 70, 40, 60, 60 }, { 1090, 40, 60, 60 }, { 5, 100, 60, 22 }, { 70, 100, 70, 22 },
          { 1080, 100, 70, 22 }, { 145, 40, 935, 100 } },
        { 2.0f, { 68, 8, 0, 0 }, { 10, 80, 120, 120 }, { 140, 80, 120, 120 }, { 2180, 80, 120, 120 }, { 10, 200, 120, 44 },
          { 140, 200, 140, 44 }, { 2160, 200, 140, 44 }, { 290, 80, 1870, 200 } },
    };
    for (const auto& r : rows)
    {
        PanelRig rig (r.scale);
        auto& p = rig.panel;
        const auto where = "scale " + juce::String (r.scale);
        EXPECT_EQ (TestAccess::strip (p).getPosition(), r.strip.getPosition()) << where;
        EXPECT_EQ (TestAccess::strip (p).getWidth(), TestAccess::strip (p).getIdealWidth()) << where;
        EXPECT_EQ (text (p.control<qsRandomizableSlider> ("Strength").getBounds()), text (r.strength)) << where;
        EXPECT_EQ (text (p.control<qsRandomizableSlider> ("Q").getBounds()), text (r.q)) << where;
        EXPECT_EQ (text (p.control<qsRandomizableSlider> ("Output").getBounds()), text (r.output)) << where;
        EXPECT_EQ (text (TestAccess::loadIRButton (p).getBounds()), text (r.loadIR)) << where;
        EXPECT_EQ (text (p.control<qsRandomizableComboBox> ("Bands").getBounds()), text (r.bands)) << where;
        EXPECT_EQ (text (p.control<qsRandomizableComboBox> ("FFTMode").getBounds()), text (r.analyser)) << where;
        EXPECT_EQ (text (TestAccess::curveGraph (p).getBounds()), text (r.graph)) << where;
    }
}

TEST (GraphicEQPanel, TextsItemsAndBinding)
{
    PanelRig rig;
    auto& p = rig.panel;
    EXPECT_EQ (p.control<qsRandomizableSlider> ("Strength").getName(), "Strength");
    EXPECT_EQ (p.control<qsRandomizableSlider> ("Q").getTooltip(), "Filter Q factor (0.5-24)");
    EXPECT_EQ (p.control<qsRandomizableSlider> ("Output").getTooltip(), "Output gain (-48 to +48 dB)");
    EXPECT_EQ (TestAccess::loadIRButton (p).getButtonText(), "Load IR");
    EXPECT_EQ (TestAccess::loadIRButton (p).getTooltip(), "Load IR file and match its frequency response");
    EXPECT_EQ (p.control<qsRandomizableComboBox> ("Bands").getTooltip(), "Number of EQ bands (ISO 266 standard)");
    EXPECT_EQ (p.control<qsRandomizableComboBox> ("FFTMode").getTooltip(), "FFT spectrum analyzer: Off, Pre-EQ, Post-EQ, or Both");
    const juce::StringArray bands { "10", "15", "31", "61", "121" }, modes { "Off", "Pre", "Post", "Both" };
    for (int i = 0; i < bands.size(); ++i)
        EXPECT_EQ (p.control<qsRandomizableComboBox> ("Bands").getItemText (i), bands[i]);
    for (int i = 0; i < modes.size(); ++i)
        EXPECT_EQ (p.control<qsRandomizableComboBox> ("FFTMode").getItemText (i), modes[i]);
    EXPECT_EQ (TestAccess::fftModeID (p), "eq1FFTMode");
    EXPECT_EQ (p.getTags(), (juce::StringArray { "global", "geq1", "tone" }));
    EXPECT_EQ (TestAccess::strip (p).tags, juce::StringArray { "geq1" });
    EXPECT_EQ (TestAccess::curveGraph (p).graphicEQ, &rig.eq());
    EXPECT_EQ (TestAccess::curveGraph (p).modulationEngine, &rig.processor.modulationManager.getEngine());

    // Every control moves its parameter; the analyser mode belongs to the selector's prefix.
    struct Bound
    {
        juce::Component& widget;
        const char* id;
    };
    for (auto [widget, id] : { Bound { p.control<qsRandomizableSlider> ("Strength"), "geq1Strength" },
                               Bound { p.control<qsRandomizableSlider> ("Q"), "geq1Q" },
                               Bound { p.control<qsRandomizableSlider> ("Output"), "geq1Output" } })
    {
        auto& knob = static_cast<juce::Slider&> (widget);
        knob.setValue (knob.getMinimum() + 0.3 * (knob.getMaximum() - knob.getMinimum()), juce::sendNotificationSync);
        EXPECT_NEAR (paramValue (rig.processor, id), knob.getValue(), 1.0e-3 * knob.getMaximum()) << id;
    }
    p.control<qsRandomizableComboBox> ("Bands").setSelectedId (5, juce::sendNotificationSync);
    EXPECT_EQ (rig.eq().getNumBands(), 121);
    p.control<qsRandomizableComboBox> ("FFTMode").setSelectedId (4, juce::sendNotificationSync);
    EXPECT_EQ (rig.eq().getFFTMode(), 3);

    // An unbound panel: the fallback tag, and "Load IR" opens nothing.
    PanelRig unbound (1.0f, false);
    EXPECT_EQ (unbound.panel.getTags(), (juce::StringArray { "global", "geq2", "tone" }));
    bool opened = false;
    unbound.panel.chooseIRFile = [&opened] (auto) { opened = true; };
    TestAccess::loadIRButton (unbound.panel).onClick();
    EXPECT_FALSE (opened);
}

// Knobs and the band count are registered once with the panel's tags and restore their defaults
// on a double click; the analyser mode is outside randomisation but has its own default too.
TEST (GraphicEQPanel, RegistrationAndDoubleClickDefaults)
{
    PanelRig rig;
    auto& p = rig.panel;
    auto& controller = rig.processor.randomizationController;
    p.setRandomizationSystem (&rig.processor.randomizationManager, &controller); // twice: nothing registered twice

    struct Row
    {
        juce::Component& widget;
        juce::String id;
        float away;       // plain value set before the double click
        float restored;   // plain value after it
    };
    const Row rows[] = {
        { p.control<qsRandomizableSlider> ("Strength"), "geq1Strength", 30.0f, 12.0f },
        { p.control<qsRandomizableSlider> ("Q"), "geq1Q", 3.0f, 8.0f },
        { p.control<qsRandomizableSlider> ("Output"), "geq1Output", -20.0f, 0.0f },
        { p.control<qsRandomizableComboBox> ("Bands"), "geq1Bands", 4.0f, 2.0f },
        { p.control<qsRandomizableComboBox> ("FFTMode"), "eq1FFTMode", 2.0f, 0.0f },
    };
    for (const auto& r : rows)
    {
        const bool registered = r.id != "eq1FFTMode";
        EXPECT_EQ (controller.registrationsOf (&r.widget), registered ? 1 : 0) << r.id;
        if (auto* knob = dynamic_cast<qsRandomizableSlider*> (&r.widget))
        {
            EXPECT_EQ (knob->paramID, r.id);
            EXPECT_EQ (knob->tags, p.getTags()) << r.id;
            EXPECT_TRUE ((bool) knob->onModulationRequest) << r.id << ": Ctrl + click opens the modulation pop-up";
            EXPECT_EQ (knob->getTextBoxWidth(), 50) << r.id;
            EXPECT_EQ (knob->getTextBoxHeight(), 16) << r.id;
        }
        else
        {
            auto& combo = dynamic_cast<qsRandomizableComboBox&> (r.widget);
            EXPECT_EQ (combo.paramID, registered ? r.id : juce::String()) << r.id;
            EXPECT_EQ (combo.tags, registered ? p.getTags() : juce::StringArray()) << r.id;
        }

        setParam (rig.processor, r.id, r.away);
        r.widget.mouseDoubleClick (testsupport::mouseEventOn (r.widget, testsupport::mods (testsupport::left), { 5.0f, 5.0f }, 2));
        pumpMessages (20);
        EXPECT_NEAR (paramValue (rig.processor, r.id), r.restored, 1.0e-3f) << r.id;
    }
}

//==============================================================================
TEST (GraphicEQPanel, RandomiseAndResetReachCurveControlsAndModulationButNotTheAnalyser)
{
    PanelRig rig;
    auto& p = rig.panel;
    auto& flag = rig.eq().crossfade.transitionRequested;
    setParam (rig.processor, "eq1FFTMode", 2.0f);

    struct Row
    {
        const char* what;
        std::function<void (GraphicEQComponent&)> act;
        bool randomises;  // else resets
        bool curveOnly;   // the knobs stay
        bool crossfaded;  // the EQ is asked for a crossfade
    };
    const Row rows[] = {
        { "randomize", [] (GraphicEQComponent& c) { c.randomize(); }, true, false, false },
        { "init", [] (GraphicEQComponent& c) { c.init(); }, false, false, false },
        { "randomizeCurveOnly", [] (GraphicEQComponent& c) { c.randomizeCurveOnly(); }, true, true, false },
        { "initCurveOnly", [] (GraphicEQComponent& c) { c.initCurveOnly(); }, false, true, false },
        { "strip rnd", [] (GraphicEQComponent& c) { TestAccess::strip (c).performRandomize (1.0f); }, true, false, true },
        { "strip i", [] (GraphicEQComponent& c) { TestAccess::strip (c).performInit(); }, false, false, true },
    };
    for (const auto& r : rows)
    {
        // Away from the defaults, flat or curved as the operation needs, with Strength modulated.
        setParam (rig.processor, "geq1Strength", 40.0f);
        setParam (rig.processor, "geq1Q", 2.0f);
        if (r.randomises)
            rig.eq().resetToFlat();
        else
            rig.eq().generateRandom();
        qs::modulation::qsModulationSettings lfo;
        lfo.lfoEnabled = true;
        rig.processor.modulationManager.setSettings ("geq1Strength", lfo);
        flag.store (false);

        r.act (p);
        pumpMessages (20); // combo boxes notify asynchronously

        EXPECT_EQ (rig.flat(), ! r.randomises) << r.what;
        EXPECT_EQ (flag.load(), r.crossfaded) << r.what;
        EXPECT_EQ (paramValue (rig.processor, "eq1FFTMode"), 2.0f) << r.what << ": the analyser mode stays";
        const bool knobsMoved = paramValue (rig.processor, "geq1Strength") != 40.0f || paramValue (rig.processor, "geq1Q") != 2.0f;
        EXPECT_EQ (knobsMoved, ! r.curveOnly) << r.what;
        if (! r.randomises && ! r.curveOnly)
        {
            EXPECT_NEAR (paramValue (rig.processor, "geq1Strength"), 12.0f, 1.0e-3f) << r.what;
            EXPECT_EQ (paramValue (rig.processor, "geq1Bands"), 2.0f) << r.what << ": \"31\"";
            EXPECT_FALSE (rig.processor.modulationManager.getSettings ("geq1Strength").lfoEnabled) << r.what << ": modulation removed";
        }
        if (r.curveOnly)
        {
            EXPECT_TRUE (rig.processor.modulationManager.getSettings ("geq1Strength").lfoEnabled) << r.what;
        }
    }
}

//==============================================================================
// The analyser hand-over: off zeroes the graph on every tick; a side without a new frame keeps
// the frame it had; no new frame, nothing handed over; no allocation.
TEST (GraphicEQPanel, TicksHandNewFramesToTheGraph)
{
    PanelRig rig;
    auto& p = rig.panel;
    auto& graph = TestAccess::curveGraph (p);

    // Off: zeroed on every tick, whatever was there.
    setParam (rig.processor, "eq1FFTMode", 0.0f);
    TestAccess::fftData (graph).fill (-30.0f);
    TestAccess::fftMode (graph) = 3;
    p.handOverFrames();
    EXPECT_EQ (peakOf (TestAccess::fftData (graph)), 0.0f);
    EXPECT_EQ (TestAccess::fftMode (graph), 0);

    // Both, a pre frame: the graph takes it and the mode.
    setParam (rig.processor, "eq1FFTMode", 3.0f);
    p.handOverFrames();
    EXPECT_EQ (TestAccess::fftMode (graph), 0) << "no frame yet: nothing handed over";
    feedFrame (rig.eq(), false);
    p.handOverFrames();
    EXPECT_EQ (TestAccess::fftMode (graph), 3);
    EXPECT_FALSE (rig.eq().hasNewFFTData()) << "the flag is cleared";
    const auto pre = TestAccess::fftData (graph);
    EXPECT_GT (peakOf (pre), -90.0f) << "above the -100 dB of no signal";

    // A post frame alone brings the previous pre frame along.
    feedFrame (rig.eq(), true);
    p.handOverFrames();
    EXPECT_EQ (TestAccess::fftData (graph), pre);
    EXPECT_GT (peakOf (TestAccess::fftDataPost (graph)), -90.0f);

    // Off again: zeroed; on again, with no new frame, the graph keeps its zeroes.
    setParam (rig.processor, "eq1FFTMode", 0.0f);
    p.handOverFrames();
    setParam (rig.processor, "eq1FFTMode", 1.0f);
    p.handOverFrames();
    EXPECT_EQ (peakOf (TestAccess::fftData (graph)), 0.0f);
    EXPECT_EQ (TestAccess::fftMode (graph), 0);

    // A tick with new frames allocates nothing.
    if (validation::realtime::interposerActive())
    {
        feedFrame (rig.eq(), false);
        feedFrame (rig.eq(), true);
        validation::realtime::reset();
        {
            validation::realtime::ScopedWatch watch (validation::realtime::heap);
            p.handOverFrames();
        }
        EXPECT_EQ (validation::realtime::counts().heapOperations(), 0u) << validation::realtime::describeRecordedEvents();
        EXPECT_EQ (TestAccess::fftMode (graph), 1);
    }
}

// The timer runs only while the panel is showing: hiding the Tone page stops it, as does the
// selector switching to the parametric EQ.
TEST (GraphicEQPanel, TimerStopsWhileTheTonePageOrThePanelIsHidden)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "needs an X display";
    QsEffectAudioProcessor processor;
    auto editor = testsupport::openEditorWindow (processor);
    editor->initToneTab();
    editor->setCurrentTab (1);
    pumpMessages (10);
    auto& selector = *TestAccess::toneTab (*editor)->eq1Panel;
    auto& panel = *TestAccess::graphicPanel (selector);
    ASSERT_TRUE (panel.isShowing());
    EXPECT_TRUE (panel.isTimerRunning());
    EXPECT_EQ (panel.getTimerInterval(), 50) << "20 Hz";

    editor->setCurrentTab (0);
    pumpMessages (10);
    EXPECT_FALSE (panel.isTimerRunning()) << "the Tone page is hidden";
    editor->setCurrentTab (1);
    pumpMessages (10);
    EXPECT_TRUE (panel.isTimerRunning()) << "shown again";

    setParam (processor, "eq1Mode", 1.0f);
    pumpMessages (10);
    EXPECT_FALSE (panel.isTimerRunning()) << "the parametric EQ is shown";
    setParam (processor, "eq1Mode", 0.0f);
    pumpMessages (10);
    EXPECT_TRUE (panel.isTimerRunning());

    // A tick that finds the panel no longer showing stops the timer.
    panel.setVisible (false);
    panel.setVisible (true);
    TestAccess::toneTab (*editor)->setVisible (false);
    panel.startTimerHz (20);
    panel.timerCallback();
    EXPECT_FALSE (panel.isTimerRunning());
}

//==============================================================================
TEST (GraphicEQCurveGraph, RangeSnapsToTheFirstStepNotBelowThePeak)
{
    const std::pair<float, float> rows[] = { { 0.0f, 6.0f },     { 6.0f, 6.0f },     { 6.5f, 12.0f },     { 24.0f, 24.0f },
                                             { 48.1f, 96.0f },   { 384.5f, 512.0f }, { 512.0f, 512.0f }, { 512.5f, 1024.0f },
                                             { 5000.0f, 1024.0f } };
    for (auto [peak, range] : rows)
        EXPECT_EQ (GraphicEQCurveGraph::rangeForPeak (peak), range) << peak;
    EXPECT_EQ (GraphicEQCurveGraph::rangeLabel (6.0f, true), "+6");
    EXPECT_EQ (GraphicEQCurveGraph::rangeLabel (1024.0f, false), "-1024");
}

TEST (GraphicEQCurveGraph, TheCurveIsABellPerBandScaledByStrength)
{
    qs::dsp::GraphicEQ::CurveSnapshot curve;
    curve.numBands = 3;
    curve.bandFrequencies = {};
    curve.bandFrequencies[0] = GraphicEQCurveGraph::pointFrequency (100);
    curve.bandFrequencies[1] = 1000.0f;
    curve.bandFrequencies[2] = 5000.0f;
    curve.seeds[0] = 0.5f;
    curve.seeds[1] = 0.00001f; // below 0.001 dB: adds nothing
    curve.seeds[2] = 0.0f;
    GraphicEQCurveGraph::Levels levels;
    GraphicEQCurveGraph::computeLevels (curve, 12.0f, 4.0f, levels);
    EXPECT_NEAR (levels[100], 6.0f, 1.0e-4f) << "Strength × seed at the band's centre";
    const float f = GraphicEQCurveGraph::pointFrequency (120), fc = curve.bandFrequencies[0];
    const float d = f / fc - fc / f;
    EXPECT_NEAR (levels[120], 6.0f / (16.0f * d * d + 1.0f), 1.0e-4f);
    EXPECT_LT (std::abs (levels[255]), 0.01f);
    EXPECT_NEAR (GraphicEQCurveGraph::pointFrequency (0), 20.0f, 0.01f);
    EXPECT_NEAR (GraphicEQCurveGraph::pointFrequency (255), 20000.0f, 1.0f);
}

// Strength with its modulation shapes the drawn curve. The audio thread steps the modulation, so
// between two ticks the host runs blocks: while an LFO moves Strength the curve changes at every
// tick; without modulation it stays as it is.
TEST (GraphicEQPanel, ModulatedStrengthMovesTheCurveEveryTickWhileAudioRuns)
{
    PanelRig rig;
    auto& p = rig.panel;
    setParam (rig.processor, "eq1FFTMode", 0.0f);
    setParam (rig.processor, "geq1Strength", 12.0f);
    rig.eq().setSeedsAtFrequency (1000.0f, 0.5f);
    auto tick = [&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (int block = 0; block < 4; ++block)
        {
            buffer.clear();
            rig.processor.processBlock (buffer, midi);
        }
        p.handOverFrames();
        auto& graph = TestAccess::curveGraph (p);
        return testhelpers::pixelHash (graph.createComponentSnapshot (graph.getLocalBounds()));
    };

    const std::pair<const char*, bool> rows[] = { { "no modulation", false }, { "Strength by an LFO", true }, { "modulation off again", false } };
    for (const auto& [what, modulated] : rows)
    {
        auto lfo = runningLfo();
        lfo.lfoDepth = 0.1f;
        rig.processor.modulationManager.setSettings ("geq1Strength", modulated ? lfo : qs::modulation::qsModulationSettings());
        auto previous = tick(); // the settings take effect
        for (int t = 0; t < 6; ++t)
        {
            const auto now = tick();
            EXPECT_EQ (now != previous, modulated) << what << ", tick " << t;
            previous = now;
        }
    }
}

// The labels grow and shrink with the UI scale as the rest of the panel's text does: "+6" at the
// top left, "-6" above the label strip, and the frequency labels with the strip that holds them.
// They are painted red, a colour nothing else in the graph has, and their ink measured.
TEST (GraphicEQCurveGraph, LabelsFollowTheUIScale)
{
    struct Ink
    {
        juce::Rectangle<int> top, bottom, frequency;
    };
    auto measure = [] (float scale) {
        PanelRig rig (scale);
        rig.lf.textColour = juce::Colours::red;
        auto& graph = TestAccess::curveGraph (rig.panel);
        const auto image = graph.createComponentSnapshot (graph.getLocalBounds());
        const int w = graph.getWidth(), h = graph.getHeight(), left = rig.lf.scaled (40);
        const int strip = (int) graph.labelStripHeight();
        const int x1k = (int) ((float) w * (std::log10 (1000.0f) - std::log10 (20.0f)) / 3.0f);
        return Ink { testhelpers::redInkBounds (image, { 0, 0, left, h / 2 }), testhelpers::redInkBounds (image, { 0, h / 2, left, h - strip - h / 2 }),
                     testhelpers::redInkBounds (image, { x1k - rig.lf.scaled (15), h - strip, rig.lf.scaled (30), strip }) };
    };
    const auto atOne = measure (1.0f);
    ASSERT_GE (atOne.top.getHeight(), 5) << "\"+6\" is found at 1.0";
    ASSERT_GE (atOne.bottom.getHeight(), 5) << "\"-6\" is found at 1.0";
    ASSERT_GE (atOne.frequency.getHeight(), 5) << "\"1k\" is found at 1.0";
    for (float scale : { 0.5f, 2.0f })
    {
        const auto ink = measure (scale);
        const auto where = "scale " + juce::String (scale);
        const std::pair<const char*, std::pair<juce::Rectangle<int>, juce::Rectangle<int>>> labels[] = {
            { "+6", { ink.top, atOne.top } }, { "-6", { ink.bottom, atOne.bottom } }, { "1k", { ink.frequency, atOne.frequency } }
        };
        for (const auto& [label, sizes] : labels)
        {
            EXPECT_TRUE (testhelpers::scalesWith (sizes.first.getHeight(), sizes.second.getHeight(), scale))
                << where << ": " << label << " " << sizes.first.getHeight() << " px high, " << sizes.second.getHeight() << " at 1.0";
            EXPECT_TRUE (testhelpers::scalesWith (sizes.first.getWidth(), sizes.second.getWidth(), scale))
                << where << ": " << label << " " << sizes.first.getWidth() << " px wide, " << sizes.second.getWidth() << " at 1.0";
        }
    }
}

// Drawing: the level under the pointer becomes Strength × seed of the band nearest its frequency
// (at Strength 0 no level means a seed: the seed stays); the range stays frozen through the stroke
// and follows the curve after it.
TEST (GraphicEQCurveGraph, PenSetsTheNearestBandAndFreezesTheRangeDuringAStroke)
{
    PanelRig rig;
    auto& graph = TestAccess::curveGraph (rig.panel);
    auto& eq = rig.eq();
    using testhelpers::mouseEventOn;
    const auto lb = testhelpers::leftButton();
    const float w = (float) graph.getWidth(), h = (float) graph.getHeight();
    auto paint = [&graph] {
        juce::Image image (juce::Image::ARGB, std::max (1, graph.getWidth()), std::max (1, graph.getHeight()), true);
        juce::Graphics g (image);
        graph.paint (g);
    };
    auto press = [&] (juce::Point<float> at) {
        graph.mouseDown (mouseEventOn (graph, at, lb));
    };
    auto release = [&] (juce::Point<float> at) { graph.mouseUp (mouseEventOn (graph, at, lb)); };

    eq.resetToFlat();
    paint();
    EXPECT_EQ (TestAccess::displayRangeDb (graph), 6.0f) << "flat: +6 / -6";

    struct Row
    {
        const char* what;
        float strength;
        juce::Point<float> at;
        int band; // -1: the last band
        float seed;
        float tolerance;
    };
    const Row rows[] = {
        { "top edge, R' 6, Strength 12", 12.0f, { 0.5f * w, 0.0f }, -2, 0.5f / 0.45f * 6.0f / 12.0f, 0.01f },
        { "centre line", 12.0f, { 0.5f * w, 0.5f * h }, -2, 0.0f, 1.0e-4f },
        { "far above", 12.0f, { 0.5f * w, -10.0f * h }, -2, 1.0f, 0.0f },
        { "far below", 12.0f, { 0.5f * w, 10.0f * h }, -2, -1.0f, 0.0f },
        { "Strength 0: no scale, the seed stays", 0.0f, { 0.5f * w, 0.0f }, -2, 0.3f, 0.0f },
        { "left of the graph: the band nearest 20 Hz", 12.0f, { -40.0f, 0.0f }, 0, 0.5f / 0.45f * 6.0f / 12.0f, 0.01f },
        { "right of it: the band nearest 20 kHz", 12.0f, { w + 40.0f, 0.0f }, -1, 0.5f / 0.45f * 6.0f / 12.0f, 0.01f },
    };
    for (const auto& r : rows)
    {
        eq.resetToFlat();
        setParam (rig.processor, "geq1Strength", r.strength);
        paint();
        const int nBands = eq.getNumBands();
        // -2: the band nearest the frequency in the middle of the graph.
        const float midHz = std::pow (10.0f, 0.5f * 3.0f + 1.30103f);
        int band = r.band == -1 ? nBands - 1 : r.band;
        if (r.band == -2)
        {
            band = 0;
            for (int i = 1; i < nBands; ++i)
                if (std::abs (std::log2 (eq.getBandFrequency (i) / midHz)) < std::abs (std::log2 (eq.getBandFrequency (band) / midHz)))
                    band = i;
        }
        eq.setSeedsAtFrequency (eq.getBandFrequency (band), 0.3f); // so that a 0 shows
        press (r.at);
        release (r.at);
        EXPECT_NEAR (eq.getSeed (band), r.seed, r.tolerance) << r.what;
        int others = 0;
        for (int i = 0; i < nBands; ++i)
            others += i != band && eq.getSeed (i) != 0.0f ? 1 : 0;
        EXPECT_EQ (others, 0) << r.what << ": one band per event";
    }

    // A stroke that lifts the curve far beyond the range keeps the range until released.
    eq.resetToFlat();
    setParam (rig.processor, "geq1Strength", 48.0f);
    paint();
    ASSERT_EQ (TestAccess::displayRangeDb (graph), 6.0f);
    press ({ 0.5f * w, -100.0f * h });
    graph.mouseDrag (mouseEventOn (graph, { 0.3f * w, -100.0f * h }, lb));
    paint();
    EXPECT_EQ (TestAccess::displayRangeDb (graph), 6.0f) << "frozen during the stroke";
    EXPECT_EQ (TestAccess::dragRangeDb (graph), 6.0f);
    release ({ 0.3f * w, -100.0f * h });
    paint();
    EXPECT_EQ (TestAccess::dragRangeDb (graph), 0.0f);
    EXPECT_GE (TestAccess::displayRangeDb (graph), 24.0f) << "after the release the curve's own range";
    EXPECT_EQ (TestAccess::displayRangeDb (graph), graph.currentRange());

    // Unbound: nothing is drawn into any EQ, and a release only clears the stroke.
    GraphicEQCurveGraph loose;
    loose.setSize (200, 100);
    loose.mouseDown (mouseEventOn (loose, { 10.0f, 10.0f }, lb));
    EXPECT_FALSE (TestAccess::isDragging (loose));
    loose.mouseUp (mouseEventOn (loose, { 10.0f, 10.0f }, lb));
    juce::Image image (juce::Image::ARGB, 200, 100, true);
    juce::Graphics g (image);
    loose.paint (g);
    EXPECT_EQ (image.getPixelAt (5, 95).getAlpha(), 0) << "the label strip is left unfilled";
    EXPECT_EQ (image.getPixelAt (5, 50), juce::Colour (44, 44, 44));
}

//==============================================================================
TEST (GraphicEQPanel, LoadIRMatchesTheFilesResponseAndIgnoresWhatItCannotRead)
{
    PanelRig rig;
    auto& p = rig.panel;
    testaudio::TempFolder folder;
    const auto lowPass = folder["lowpass.wav"];
    // The impulse response of a one-pole low-pass at 10 Hz (y[n] = a y[n-1] + x[n], scaled): over
    // 20 Hz .. 20 kHz it falls by 6 dB per octave, a straight line in log frequency.
    const float a = std::exp (-2.0f * juce::MathConstants<float>::pi * 10.0f / 48000.0f);
    ASSERT_TRUE (testaudio::writeWav (lowPass, 1, 32768, 48000.0, [a] (int, int i) { return 0.9f * std::pow (a, (float) i); }));
    const auto textFile = folder["notes.wav"];
    ASSERT_TRUE (textFile.replaceWithText ("not audio"));

    std::function<void (const juce::File&)> completion;
    int opened = 0;
    p.chooseIRFile = [&] (std::function<void (const juce::File&)> c) {
        ++opened;
        completion = std::move (c);
    };

    struct Row
    {
        juce::File file;
        bool changes;
    };
    for (const auto& r : { Row { textFile, false }, Row { folder["missing.wav"], false }, Row { lowPass, true } })
    {
        rig.eq().resetToFlat();
        rig.eq().setSeedsAtFrequency (1000.0f, 0.25f);
        const auto before = rig.seeds();
        TestAccess::loadIRButton (p).onClick();
        ASSERT_TRUE (completion);
        completion (r.file);
        EXPECT_EQ (rig.seeds() != before, r.changes) << r.file.getFileName();
    }
    EXPECT_EQ (opened, 3);

    const auto seeds = rig.seeds();
    EXPECT_GT (seeds.front(), 0.8f) << "the pass band at the top";
    EXPECT_LT (seeds.back(), -0.8f) << "the stop band at the bottom";
    for (size_t i = 1; i < seeds.size(); ++i)
        EXPECT_LE (seeds[i], seeds[i - 1] + 0.02f) << "falling, band " << i;

    // The chooser's completion may come after the panel has gone.
    auto late = std::make_unique<PanelRig>();
    std::function<void (const juce::File&)> lateCompletion;
    late->panel.chooseIRFile = [&] (std::function<void (const juce::File&)> c) { lateCompletion = std::move (c); };
    TestAccess::loadIRButton (late->panel).onClick();
    late.reset();
    lateCompletion (lowPass);
}

//==============================================================================
// The header's randomise reaches the curve of an EQ slot that shows its graphic EQ, and only
// that one.
TEST (GraphicEQPanel, HeaderRandomiseDrawsTheShownGraphicCurves)
{
    QsEffectAudioProcessor processor;
    auto editor = testsupport::openEditor (processor);
    editor->initPreTab();
    editor->initToneTab();
    editor->initPostTab();
    editor->initBottomSection();
    setParam (processor, "eq2Mode", 1.0f); // the second slot shows its parametric EQ
    pumpMessages (10);
    auto& shown = *processor.findEffect<qs::dsp::GraphicEQ> ("geq1");
    auto& hidden = *processor.findEffect<qs::dsp::GraphicEQ> ("geq2");
    shown.resetToFlat();
    hidden.resetToFlat();
    auto curved = [] (qs::dsp::GraphicEQ& eq) {
        const auto c = eq.getCurve();
        for (int i = 0; i < c.numBands; ++i)
            if (c.seeds[(size_t) i] != 0.0f)
                return true;
        return false;
    };

    TestAccess::header (*editor).globalRandomizationStrip.performRandomize (0.5f);
    // With no audio running the header's transition completes once it counts as stalled.
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return curved (shown); }));
    pumpMessages (20);
    EXPECT_FALSE (curved (hidden));
}

//==============================================================================

// The EQ selector hosting the panel tells it whether its slot is off, however the switch moves.
TEST (GraphicEQPanel, TheSelectorTellsThePanelWhenItsSlotIsOff)
{
    QsEffectAudioProcessor processor;
    qsCustomLookAndFeel lf;
    qs::gui::EQSelectorComponent selector { lf };
    selector.setBounds (0, 0, 1170, 140);
    selector.initializeWithDSP (processor, "eq1", "geq1", "peq1", processor.findEffect<qs::dsp::GraphicEQ> ("geq1"), processor.findEffect<qs::dsp::ParametricEQ> ("peq1"));
    auto& panel = *TestAccess::graphicPanel (selector);
    for (float enabled : { 1.0f, 0.0f, 1.0f })
    {
        setParam (processor, "eq1Enabled", enabled);
        EXPECT_EQ (TestAccess::ownerDisabled (panel), enabled < 0.5f) << enabled;
    }
    selector.control<qsRandomizableButton> ("Enabled").triggerClick();
    pumpMessages (20);
    EXPECT_TRUE (TestAccess::ownerDisabled (panel)) << "a click on the toggle";
}
