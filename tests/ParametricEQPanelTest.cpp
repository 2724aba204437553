// The parametric EQ panel and its band editor, bound as the Tone page binds them (inside the
// "eq1" selector, parametric mode, the processor's real tree): layout, the display range and the
// state hash, the analyser refresh, modulated bands moving on the graph, the graph gestures (the
// wheel's among them, as the host hears them), the EQ graphs' edits under modulation (they start
// from the user's own values and take their scale from them), without a Strength to scale a gain
// by, from where a node was grabbed and with the pen at a Strength too small to show a seed,
// deleting a band with its modulation and
// undoing it, the band editor, randomise and reset, the timer that runs only while the panel is
// showing, and pictures of the Tone page.

#include "TestHelpers.h"

#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "gui/panels/EQSelectorComponent.h"
#include "gui/panels/ParametricEQComponent.h"
#include "modulation/qsModulationManager.h"
#include "modulation/qsRandomizationController.h"
#include "support/EditorSupport.h"
#include "support/HeardGestures.h"
#include "support/ImageInk.h"
#include "support/MouseEvents.h"
#include "support/TestAccess.h"
#include "support/XDisplay.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

namespace
{
using qs::gui::EQSelectorComponent;
using qs::gui::ParametricEQBandEditorPanel;
using qs::gui::ParametricEQComponent;
using testhelpers::paramValue;
using testhelpers::setParam;

/** A processor and the "eq1" selector in parametric mode, as the Tone page has them. */
struct Rig
{
    explicit Rig (float scale = 1.0f)
    {
        processor.prepareToPlay (48000.0, 512); // the EQs take their parameters from here on
        lf.setUIScale (scale);
        root.setBounds (0, 0, lf.scaled (1400), lf.scaled (930));
        root.addAndMakeVisible (selector);
        selector.setBounds (lf.scaled (20), lf.scaled (10), lf.scaled (1170), lf.scaled (140));
        selector.initializeWithDSP (processor, "eq1", "geq1", "peq1", processor.findEffect<qs::dsp::GraphicEQ> ("geq1"), processor.findEffect<qs::dsp::ParametricEQ> ("peq1"));
        setParam (processor, "eq1Mode", 1.0f);
        setParam (processor, "eq1Enabled", 1.0f);
    }

    ~Rig() { processor.releaseResources(); }

    ParametricEQComponent& panel() { return *TestAccess::parametricPanel (selector); }
    qs::dsp::ParametricEQ& eq() { return *processor.findEffect<qs::dsp::ParametricEQ> ("peq1"); }
    ParametricEQBandEditorPanel* editor() { return panel().bandEditor(); }

    /** `n` bands, band b at 100 × 1.25^b Hz with gain value g, Q 0.5, Peak, active. */
    void addBands (int n, float g = 0.5f)
    {
        for (int b = 0; b < n; ++b)
        {
            const juce::String i (b);
            setParam (processor, "peq1Freq" + i, 100.0f * std::pow (1.25f, (float) b));
            setParam (processor, "peq1Gain" + i, g);
            setParam (processor, "peq1Q" + i, 0.5f);
            setParam (processor, "peq1Type" + i, 8.0f);
            setParam (processor, "peq1Active" + i, 1.0f);
        }
        setParam (processor, "peq1NumBands", (float) n);
        panel().refresh(); // a timer tick: the band selector follows the count
    }

    /** Where band b's node is drawn. */
    juce::Point<float> nodeOf (int b) { return panel().nodePosition (b, TestAccess::graphBounds (panel())); }

    /** What a host does between two timer ticks: a few blocks of audio, which step the modulation. */
    void runBlocks (int count)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int i = 0; i < count; ++i)
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
        }
    }

    QsEffectAudioProcessor processor;
    qsCustomLookAndFeel lf;
    juce::Component root;
    EQSelectorComponent selector { lf };
};

juce::MouseEvent at (juce::Component& c, juce::Point<float> p, int clicks = 1)
{
    return testhelpers::mouseEventOn (c, p, testhelpers::leftButton(), clicks);
}

juce::String text (juce::Rectangle<int> r) { return r.toString(); }

bool isDefaultRecord (const qs::modulation::qsModulationSettings& s)
{
    const qs::modulation::qsModulationSettings d;
    return s.lfoEnabled == d.lfoEnabled && s.envEnabled == d.envEnabled && s.lfoDepth == d.lfoDepth && s.rate == d.rate
           && s.envAmount == d.envAmount;
}

qs::modulation::qsModulationSettings runningLfo()
{
    qs::modulation::qsModulationSettings s;
    s.lfoEnabled = true;
    s.lfoDepth = 1.0f;
    s.rate = 1.0f;
    return s;
}

/** The graphs as the user sees them: the parametric panel painted (its range worked out as a paint
    does), the graphic EQ's curve graph painted. */
void paintAsShown (ParametricEQComponent& p)
{
    TestAccess::needsRangeUpdate (p) = true;
    p.createComponentSnapshot (p.getLocalBounds());
}

void paintAsShown (qs::gui::GraphicEQCurveGraph& graph)
{
    juce::Image image (juce::Image::ARGB, std::max (1, graph.getWidth()), std::max (1, graph.getHeight()), true);
    juce::Graphics g (image);
    graph.paint (g);
}

qs::gui::GraphicEQCurveGraph& curveGraphOf (Rig& rig) { return TestAccess::curveGraph (*TestAccess::graphicPanel (rig.selector)); }
qs::dsp::GraphicEQ& graphicEQOf (Rig& rig) { return *rig.processor.findEffect<qs::dsp::GraphicEQ> ("geq1"); }

/** The graphic EQ's band nearest `hz`. */
int graphicBandNear (qs::dsp::GraphicEQ& eq, float hz)
{
    int band = 0;
    for (int i = 1; i < eq.getNumBands(); ++i)
        if (std::abs (std::log2 (eq.getBandFrequency (i) / hz)) < std::abs (std::log2 (eq.getBandFrequency (band) / hz)))
            band = i;
    return band;
}

/** The frequency in the middle of both graphs (20 Hz to 20 kHz, log). */
const float middleHz = std::pow (10.0f, 1.5f + 1.30103f);
} // namespace

//==============================================================================
TEST (ParametricEQPanel, LayoutAtScaleOneAndTwo)
{
    struct Row
    {
        float scale;
        juce::Point<int> strip;
        juce::Rectangle<int> strength, q, output, bands, remove, analyser, graph;
    };
    const Row rows[] = {
        { 1.0f, { 34, 4 }, { 5, 40, 60, 60 }, { 70, 40, 60, 60 }, { 1090, 40, 60, 60 }, { 5, 100, 80, 22 }, { 90, 100, 22, 22 },
          { 1080, 100, 70, 22 }, { 158, 40, 922, 86 } },
        { 2.0f, { 68, 8 }, { 10, 80, 120, 120 }, { 140, 80, 120, 120 }, { 2180, 80, 120, 120 }, { 10, 200, 160, 44 },
          { 180, 200, 44, 44 }, { 2160, 200, 140, 44 }, { 316, 80, 1844, 172 } },
    };
    for (const auto& r : rows)
    {
        Rig rig (r.scale);
        auto& p = rig.panel();
        const auto where = "scale " + juce::String (r.scale);
        EXPECT_EQ (p.getWidth(), (int) (1155 * r.scale)) << where;
        EXPECT_EQ (TestAccess::strip (p).getPosition(), r.strip) << where;
        EXPECT_EQ (text (p.control<qsRandomizableSlider> ("GlobalGain").getBounds()), text (r.strength)) << where;
        EXPECT_EQ (text (p.control<qsRandomizableSlider> ("GlobalQ").getBounds()), text (r.q)) << where;
        EXPECT_EQ (text (p.control<qsRandomizableSlider> ("Output").getBounds()), text (r.output)) << where;
        EXPECT_EQ (text (TestAccess::bandSelector (p).getBounds()), text (r.bands)) << where;
        EXPECT_EQ (text (TestAccess::deleteButton (p).getBounds()), text (r.remove)) << where;
        EXPECT_EQ (text (TestAccess::fftModeCombo (p).getBounds()), text (r.analyser)) << where;
        EXPECT_EQ (text (TestAccess::graphBounds (p)), text (r.graph)) << where;
        EXPECT_FALSE (p.control<qsRandomizableButton> ("Enabled").isShowing()) << where << ": the selector's toggle stands for it";
        EXPECT_FALSE (TestAccess::inputMeter (p).isShowing()) << where;
    }
}

TEST (ParametricEQPanel, TextsTagsAndBindings)
{
    Rig rig;
    auto& p = rig.panel();
    EXPECT_EQ (TestAccess::deleteButton (p).getButtonText(), "x");
    EXPECT_EQ (TestAccess::fftModeCombo (p).getTooltip(), "Spectrum analyzer: Off/Pre-EQ/Post-EQ/Both");
    EXPECT_EQ (p.control<qsRandomizableSlider> ("GlobalGain").getName(), "Strength");
    EXPECT_EQ (p.control<qsRandomizableSlider> ("GlobalGain").paramID, "peq1GlobalGain");
    EXPECT_EQ (p.control<qsRandomizableSlider> ("GlobalQ").paramID, "peq1GlobalQ");
    EXPECT_EQ (p.control<qsRandomizableSlider> ("Output").paramID, "peq1Output");
    EXPECT_EQ (TestAccess::fftModeID (p), "eq1FFTMode");
    EXPECT_EQ (p.getTags(), (juce::StringArray { "global", "peq1", "tone" }));
    EXPECT_EQ (TestAccess::strip (p).tags, juce::StringArray { "peq1" });
    EXPECT_EQ (rig.processor.randomizationController.registrationsOf (&TestAccess::fftModeCombo (p)), 0) << "tags never change the analyser";

    setParam (rig.processor, "eq1FFTMode", 3.0f);
    EXPECT_EQ (TestAccess::fftModeCombo (p).getSelectedId(), 4);

    // Other prefixes, unbound panels: the tags follow the prefix; without one, "curveeq".
    qsCustomLookAndFeel lf;
    const std::pair<juce::String, juce::String> prefixes[] = { { "peq2", "peq2" }, { "", "curveeq" } };
    for (const auto& [prefix, tag] : prefixes)
    {
        ParametricEQComponent other (lf);
        other.setParametricEQ (rig.processor.findEffect<qs::dsp::ParametricEQ> ("peq2"), rig.processor.apvts, prefix, "eq2");
        EXPECT_EQ (other.getTags(), (juce::StringArray { "global", tag, "tone" })) << prefix;
    }
    ParametricEQComponent noSelector (lf);
    noSelector.setParametricEQ (rig.processor.findEffect<qs::dsp::ParametricEQ> ("peq2"), rig.processor.apvts, "peq2", {});
    EXPECT_EQ (TestAccess::fftModeID (noSelector), "peq2FFTMode");
}

//==============================================================================
TEST (ParametricEQPanel, DisplayRangeSnapsToThePeak)
{
    struct Row
    {
        const char* what;
        int bands;       // -1: unbound panel
        float strength;  // dB
        float gain;      // band 0's gain value
        float extraGain; // band 1's gain value at the same frequency (0: no band 1)
        float range;
    };
    const Row rows[] = {
        { "unbound", -1, 24.0f, 0.0f, 0.0f, 48.0f },
        { "no bands", 0, 24.0f, 0.0f, 0.0f, 48.0f },
        { "flat band", 1, 24.0f, 0.0f, 0.0f, 6.0f },
        { "+5 dB", 1, 10.0f, 0.5f, 0.0f, 6.0f },
        { "+7 dB", 1, 14.0f, 0.5f, 0.0f, 12.0f },
        { "-20 dB", 1, 40.0f, -0.5f, 0.0f, 24.0f },
        { "exactly 48 dB", 1, 48.0f, 1.0f, 0.0f, 48.0f },
        { "+50 dB", 2, 48.0f, 1.0f, 2.0f / 48.0f, 96.0f },
    };
    for (const auto& r : rows)
    {
        if (r.bands < 0)
        {
            qsCustomLookAndFeel lf;
            ParametricEQComponent unbound (lf);
            EXPECT_EQ (unbound.calculateDisplayRange(), r.range) << r.what;
            EXPECT_EQ (unbound.computeStateHash(), 0u) << r.what << ": an unbound panel never repaints from its timer";
            continue;
        }
        Rig rig;
        setParam (rig.processor, "peq1GlobalGain", r.strength);
        for (int b = 0; b < r.bands; ++b)
        {
            const juce::String i (b);
            setParam (rig.processor, "peq1Freq" + i, 1000.0f);
            setParam (rig.processor, "peq1Gain" + i, b == 0 ? r.gain : r.extraGain);
            setParam (rig.processor, "peq1Type" + i, 8.0f);
        }
        setParam (rig.processor, "peq1NumBands", (float) r.bands);
        EXPECT_EQ (rig.panel().calculateDisplayRange(), r.range) << r.what;
    }

    const std::pair<float, float> steps[] = { { 6.0f, 2.0f },   { 12.0f, 3.0f },   { 24.0f, 6.0f },   { 48.0f, 12.0f },  { 96.0f, 24.0f },
                                              { 192.0f, 48.0f }, { 384.0f, 96.0f }, { 512.0f, 192.0f }, { 1024.0f, 192.0f } };
    for (const auto& [range, step] : steps)
        EXPECT_EQ (ParametricEQComponent::gridStepFor (range), step) << range;
}

TEST (ParametricEQPanel, PaintRecomputesTheRangeOnlyOutsideADrag)
{
    Rig rig;
    rig.addBands (1, 0.1f);
    auto& p = rig.panel();
    auto paint = [&p] {
        p.repaint();
        p.createComponentSnapshot (p.getLocalBounds());
    };
    paint();
    EXPECT_EQ (TestAccess::displayRangeDb (p), 6.0f);

    p.mouseDown (at (p, rig.nodeOf (0)));
    ASSERT_TRUE (TestAccess::isDragging (p));
    p.mouseDrag (at (p, { (float) TestAccess::graphBounds (p).getCentreX(), (float) TestAccess::graphBounds (p).getY() - 2000.0f }));
    EXPECT_EQ (paramValue (rig.processor, "peq1Gain0"), 1.0f) << "above the graph: the largest gain";
    paint();
    EXPECT_EQ (TestAccess::displayRangeDb (p), 6.0f) << "frozen while the drag runs";
    p.mouseUp (at (p, {}));
    paint();
    EXPECT_EQ (TestAccess::displayRangeDb (p), 24.0f) << "24 dB of Strength: the range follows after the release";
}

//==============================================================================
TEST (ParametricEQPanel, AnalyserFramesAreTakenOnceAndZeroedWhenSwitchedOff)
{
    Rig rig;
    auto& p = rig.panel();
    auto& analyser = rig.eq().analyser;
    setParam (rig.processor, "eq1FFTMode", 3.0f);

    TestAccess::fftData (p).fill (5.0f);
    TestAccess::fftDataPost (p).fill (5.0f);
    analyser.newFrameDataPost = true;
    p.refresh();
    EXPECT_TRUE (TestAccess::hasSpectrumData (p));
    EXPECT_FALSE (analyser.newFrameDataPost.load()) << "the tick takes the frame";
    EXPECT_EQ (TestAccess::fftData (p)[10], 5.0f) << "no new pre frame: the last one stays";
    EXPECT_NE (TestAccess::fftDataPost (p)[10], 5.0f) << "the new post frame is copied";

    setParam (rig.processor, "eq1FFTMode", 0.0f);
    TestAccess::fftData (p).fill (5.0f);
    p.refresh();
    EXPECT_FALSE (TestAccess::hasSpectrumData (p));
    for (const auto* bins : { &TestAccess::fftData (p), &TestAccess::fftDataPost (p) })
        for (float v : *bins)
            ASSERT_EQ (v, 0.0f);
}

//==============================================================================
// A modulated band moves on the graph as the audio thread steps its modulation: between two
// ticks the host runs blocks, and each tick sees the new offsets through the processor's engine.
TEST (ParametricEQPanel, ModulatedValuesMoveTheGraphEveryTickWhileAudioRuns)
{
    Rig rig;
    // 9.6 dB of the 12-dB range: Strength's modulation moves the node without reaching the edge.
    rig.addBands (2, 0.4f);
    setParam (rig.processor, "peq1Freq0", 1000.0f);
    setParam (rig.processor, "peq1GlobalGain", 24.0f);
    auto& p = rig.panel();
    auto& modulation = rig.processor.modulationManager;

    struct Seen
    {
        uint64_t stateHash;
        juce::Point<float> node;
        uint64_t pixels;
    };
    auto tick = [&] {
        rig.runBlocks (2);
        p.refresh();
        const auto pixels = testhelpers::pixelHash (p.createComponentSnapshot (p.getGraphWithLabelsArea()));
        return Seen { TestAccess::lastStateHash (p), rig.nodeOf (0), pixels };
    };

    struct Row
    {
        const char* what;
        const char* modulated; // null: no modulation
        float depth;
        bool hashMoves, nodeMoves, pictureMoves;
    };
    const Row rows[] = {
        { "no modulation", nullptr, 0.0f, false, false, false },
        { "band frequency", "peq1Freq0", 0.2f, true, true, true },
        { "global gain: the node, not the hash", "peq1GlobalGain", 0.1f, false, true, true },
        { "global Q: the curve only", "peq1GlobalQ", 0.05f, false, false, true },
        { "modulation off again", nullptr, 0.0f, false, false, false },
    };
    for (const auto& r : rows)
    {
        if (r.modulated != nullptr)
        {
            auto lfo = runningLfo();
            lfo.lfoDepth = r.depth;
            modulation.setSettings (r.modulated, lfo);
        }
        auto previous = tick(); // the settings take effect
        for (int t = 0; t < 6; ++t)
        {
            const auto now = tick();
            const auto where = juce::String (r.what) + ", tick " + juce::String (t);
            EXPECT_EQ (now.stateHash != previous.stateHash, r.hashMoves) << where;
            EXPECT_EQ (now.node != previous.node, r.nodeMoves) << where << ": " << now.node.toString() << " after " << previous.node.toString();
            EXPECT_EQ (now.pixels != previous.pixels, r.pictureMoves) << where;
            previous = now;
        }
        if (r.modulated != nullptr)
            modulation.setSettings (r.modulated, qs::modulation::qsModulationSettings());
    }
}

//==============================================================================
// A node that modulation carries past the range the graph was last painted at (an LFO on Strength
// changes nothing the range is worked out from; one on a band's gain moves it between two paints)
// is drawn on the graph's edge, and a press where it is drawn finds it, at the smallest scale too.
TEST (ParametricEQPanel, AModulatedNodeStaysOnTheGraphWhereAPressFindsIt)
{
    struct Row
    {
        const char* modulated;
        float gain, rate; // the band's gain value and the LFO's rate
    };
    const Row rows[] = { { "peq1GlobalGain", 1.0f, 1.0f }, { "peq1Gain0", 0.25f, 5.0f } };
    for (const float scale : { 0.75f, 1.0f })
        for (const auto& r : rows)
        {
            Rig rig (scale);
            rig.addBands (1, r.gain);
            setParam (rig.processor, "peq1Freq0", 1000.0f);
            setParam (rig.processor, "peq1GlobalGain", 24.0f);
            auto& p = rig.panel();
            auto lfo = runningLfo();
            lfo.rate = r.rate;
            rig.processor.modulationManager.setSettings (r.modulated, lfo);

            int outside = 0, missed = 0;
            for (int t = 0; t < 48; ++t)
            {
                p.refresh();
                p.createComponentSnapshot (p.getLocalBounds()); // the tick's paint
                rig.runBlocks (4);                              // audio runs on until the press
                const auto graph = TestAccess::graphBounds (p).toFloat();
                const auto node = rig.nodeOf (0);
                outside += node.y < graph.getY() || node.y > graph.getBottom() ? 1 : 0;
                missed += p.getBandAtPosition (node.roundToInt()) != 0 ? 1 : 0;
            }
            const auto where = juce::String (r.modulated) + " at scale " + juce::String (scale);
            EXPECT_EQ (outside, 0) << where << ": ticks with the node off the graph";
            EXPECT_EQ (missed, 0) << where << ": presses on the node that did not find it";
        }
}

//==============================================================================
// The graph's labels grow and shrink with the UI scale as the rest of the panel's text does: the
// range label in the margin left of the graph and the frequency labels under it. The labels are
// painted red, a colour nothing else in the panel has, and their ink measured.
TEST (ParametricEQPanel, GraphLabelsFollowTheUIScale)
{
    struct Ink
    {
        juce::Rectangle<int> range, frequency;
        int marginWidth, marginHeight; // what the repainted area adds around the graph
    };
    auto measure = [] (float scale) {
        Rig rig (scale);
        auto& p = rig.panel();
        rig.lf.textColour = juce::Colours::red;
        const auto image = p.createComponentSnapshot (p.getLocalBounds());
        const auto graph = TestAccess::graphBounds (p);
        auto i = [&rig] (float v) { return rig.lf.scaled (v); };
        // "+48" at the top of the margin (above the "0" in its middle), "1k" under the graph.
        const juce::Rectangle<int> topMargin (graph.getX() - i (26), graph.getY() - i (10), i (26), graph.getHeight() / 2 - i (6));
        const int x1k = (int) p.frequencyToX (1000.0f, graph);
        const juce::Rectangle<int> under1k (x1k - i (18), graph.getBottom(), i (36), i (24));
        const auto withLabels = p.getGraphWithLabelsArea();
        return Ink { testhelpers::redInkBounds (image, topMargin), testhelpers::redInkBounds (image, under1k),
                     withLabels.getWidth() - graph.getWidth(), withLabels.getHeight() - graph.getHeight() };
    };
    const auto atOne = measure (1.0f);
    ASSERT_GE (atOne.range.getHeight(), 5) << "the range label is found at 1.0";
    ASSERT_GE (atOne.frequency.getHeight(), 5) << "the frequency label is found at 1.0";
    for (float scale : { 0.5f, 2.0f })
    {
        const auto ink = measure (scale);
        const auto where = "scale " + juce::String (scale);
        EXPECT_TRUE (testhelpers::scalesWith (ink.range.getHeight(), atOne.range.getHeight(), scale))
            << where << ": \"+48\" " << ink.range.getHeight() << " px high, " << atOne.range.getHeight() << " at 1.0";
        EXPECT_TRUE (testhelpers::scalesWith (ink.range.getWidth(), atOne.range.getWidth(), scale))
            << where << ": \"+48\" " << ink.range.getWidth() << " px wide, " << atOne.range.getWidth() << " at 1.0";
        EXPECT_TRUE (testhelpers::scalesWith (ink.frequency.getHeight(), atOne.frequency.getHeight(), scale))
            << where << ": \"1k\" " << ink.frequency.getHeight() << " px high, " << atOne.frequency.getHeight() << " at 1.0";
        EXPECT_TRUE (testhelpers::scalesWith (ink.marginWidth, atOne.marginWidth, scale)) << where << ": the labels' margins";
        EXPECT_TRUE (testhelpers::scalesWith (ink.marginHeight, atOne.marginHeight, scale)) << where << ": the labels' margins";
    }
}

//==============================================================================
// Gestures on the graph of a bound panel, written through the real tree.
TEST (ParametricEQPanel, DoubleClickAddsABandWhereThereIsRoom)
{
    struct Row
    {
        const char* what;
        int bandsBefore;
        float strength;
        bool insideGraph;
        bool adds;
    };
    const Row rows[] = {
        { "empty EQ", 0, 24.0f, true, true },
        { "three bands", 3, 24.0f, true, true },
        { "Strength 0", 0, 0.0f, true, true },
        { "all 32 in use", 32, 24.0f, true, false },
        { "in the label margin", 0, 24.0f, false, false },
    };
    for (const auto& r : rows)
    {
        Rig rig;
        auto& p = rig.panel();
        setParam (rig.processor, "peq1GlobalGain", r.strength);
        rig.addBands (r.bandsBefore, 0.0f);
        const int n = r.bandsBefore;
        if (n < 32)
            setParam (rig.processor, "peq1Active" + juce::String (n), 0.0f); // left off by automation
        paintAsShown (p);
        const float range = TestAccess::displayRangeDb (p);

        const auto g = TestAccess::graphBounds (p);
        const juce::Point<float> where = r.insideGraph ? juce::Point<float> ((float) g.getX() + 0.5f * (float) g.getWidth(),
                                                                             (float) g.getY() + 0.25f * (float) g.getHeight())
                                                       : juce::Point<float> ((float) g.getX() - 10.0f, (float) g.getY() + 5.0f);
        p.mouseDoubleClick (at (p, where, 2));

        EXPECT_EQ ((int) paramValue (rig.processor, "peq1NumBands"), r.adds ? n + 1 : n) << r.what;
        if (! r.adds)
        {
            EXPECT_EQ (rig.editor(), nullptr) << r.what;
            continue;
        }
        const juce::String i (n);
        EXPECT_NEAR (paramValue (rig.processor, "peq1Freq" + i), std::pow (10.0f, 1.5f + 1.30103f), 2.0f) << r.what;
        // A quarter of the height: half the range up; a new band is flat where Strength gives no scale.
        EXPECT_NEAR (paramValue (rig.processor, "peq1Gain" + i), r.strength > 0.01f ? std::min (1.0f, 0.5f * range / r.strength) : 0.0f, 0.02f)
            << r.what << ", range " << range;
        EXPECT_NEAR (paramValue (rig.processor, "peq1Q" + i), 0.5f, 1.0e-4f) << r.what;
        EXPECT_EQ (paramValue (rig.processor, "peq1Type" + i), 8.0f) << r.what;
        EXPECT_EQ (paramValue (rig.processor, "peq1Active" + i), 1.0f) << r.what << ": the new band is switched on";
        ASSERT_NE (rig.editor(), nullptr) << r.what;
        EXPECT_EQ (rig.editor()->title, "band " + juce::String (n + 1)) << r.what;
        EXPECT_EQ (TestAccess::selectedBand (p), n) << r.what;
        EXPECT_EQ (TestAccess::bandSelector (p).getText(), juce::String (n + 1)) << r.what;
    }
}

TEST (ParametricEQPanel, DragSetsFrequencyAndGainClampedAtTheEdges)
{
    struct Row
    {
        const char* what;
        float dx, dy; // from the graph's top left, in graph widths and heights
        const char* id;
        float expected;
    };
    // The graph shows ±6 dB: four heights above it are 30 dB up.
    const Row rows[] = {
        { "above", 0.5f, -4.0f, "peq1Gain0", 1.0f },     { "below", 0.5f, 5.0f, "peq1Gain0", -1.0f },
        { "left", -0.2f, 0.5f, "peq1Freq0", 20.0f },     { "right", 1.2f, 0.5f, "peq1Freq0", 20000.0f },
        { "middle", 0.5f, 0.5f, "peq1Gain0", 0.0f },
    };
    for (const auto& r : rows)
    {
        Rig rig;
        rig.addBands (1, 0.25f);
        auto& p = rig.panel();
        paintAsShown (p);
        p.mouseDown (at (p, rig.nodeOf (0)));
        EXPECT_EQ (TestAccess::selectedBand (p), 0) << r.what << ": a press on a node selects it";
        const auto g = TestAccess::graphBounds (p).toFloat();
        p.mouseDrag (at (p, { g.getX() + r.dx * g.getWidth(), g.getY() + r.dy * g.getHeight() }));
        EXPECT_NEAR (paramValue (rig.processor, r.id), r.expected, 0.02f * std::max (1.0f, std::abs (r.expected))) << r.what;
        p.mouseUp (at (p, {}));
        EXPECT_FALSE (TestAccess::isDragging (p)) << r.what;
        EXPECT_EQ (TestAccess::dragRangeDb (p), 0.0f) << r.what;
    }
}

TEST (ParametricEQPanel, WheelOverANodeStepsItsQWithinRange)
{
    struct Row
    {
        float before, delta, after;
    };
    const Row rows[] = { { 0.5f, 1.0f, 0.55f }, { 0.5f, -2.0f, 0.4f }, { 1.0f, 1.0f, 1.0f }, { 0.12f, -1.0f, 0.1f } };
    for (const auto& r : rows)
    {
        Rig rig;
        rig.addBands (1);
        setParam (rig.processor, "peq1Q0", r.before);
        auto& p = rig.panel();
        juce::MouseWheelDetails wheel {};
        wheel.deltaY = r.delta;
        p.mouseWheelMove (at (p, rig.nodeOf (0)), wheel);
        EXPECT_NEAR (paramValue (rig.processor, "peq1Q0"), r.after, 0.006f) << r.before << " + " << r.delta;
        EXPECT_EQ (TestAccess::selectedBand (p), -1) << "the wheel selects nothing";

        p.mouseWheelMove (at (p, { (float) TestAccess::graphBounds (p).getRight() - 2.0f, (float) TestAccess::graphBounds (p).getY() + 2.0f }), wheel);
        EXPECT_NEAR (paramValue (rig.processor, "peq1Q0"), r.after, 0.006f) << "empty graph: nothing";
    }
}

// A wheel notch on a node is a gesture the host hears, as a notch on a knob is: outside a drag a
// complete one on the band's Q; during a node's drag the dragged band's Q joins the drag's
// gestures and ends with them at the release. A notch over the empty graph is the page's.
TEST (ParametricEQPanel, AWheelNotchOnANodeIsAGestureTheHostHears)
{
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 1.0f;
    for (bool held : { false, true })
    {
        const auto what = held ? "during a drag" : "outside a drag";
        Rig rig;
        rig.addBands (1);
        auto& p = rig.panel();
        paintAsShown (p);
        const testsupport::HeardGestures heard (rig.processor);
        const float qBefore = paramValue (rig.processor, "peq1Q0");
        const auto node = rig.nodeOf (0);
        const auto pointer = node + juce::Point<float> (10.0f, 0.0f);
        if (held)
        {
            p.mouseDown (at (p, node));
            p.mouseDrag (at (p, pointer));
        }

        for (int notch = 1; notch <= 2; ++notch)
        {
            p.mouseWheelMove (at (p, held ? pointer : node), wheel);
            EXPECT_NEAR (paramValue (rig.processor, "peq1Q0"), qBefore + 0.05f * (float) notch, 0.006f) << what << ", notch " << notch;
            EXPECT_EQ (heard.heardBegun ("peq1Q0"), held ? 1 : notch) << what << ", notch " << notch;
            EXPECT_EQ (heard.open ("peq1Q0"), held ? 1 : 0) << what << ", notch " << notch;
        }
        if (held)
            p.mouseUp (at (p, pointer));
        for (const char* id : { "peq1Q0", "peq1Freq0", "peq1Gain0" })
        {
            EXPECT_EQ (heard.open (id), 0) << what << ": " << id << " ended";
            EXPECT_EQ (heard.heardBegun (id), held ? 1 : (juce::String (id) == "peq1Q0" ? 2 : 0)) << what << ": " << id;
        }

        const auto g = TestAccess::graphBounds (p);
        p.mouseWheelMove (at (p, { (float) g.getRight() - 2.0f, (float) g.getY() + 2.0f }), wheel);
        EXPECT_EQ (heard.heardBegun ("peq1Q0"), held ? 1 : 2) << what << ": the empty graph's notch is the page's";
    }
}

TEST (ParametricEQPanel, PressOnEmptyGraphKeepsTheSelection)
{
    Rig rig;
    rig.addBands (2);
    auto& p = rig.panel();
    p.selectBand (1);
    p.mouseDown (at (p, { (float) TestAccess::graphBounds (p).getRight() - 3.0f, (float) TestAccess::graphBounds (p).getY() + 3.0f }));
    EXPECT_EQ (TestAccess::selectedBand (p), 1);
    EXPECT_FALSE (TestAccess::isDragging (p));
    EXPECT_NE (rig.editor(), nullptr);
}

TEST (ParametricEQPanel, DeletingABandMovesTheLaterBandsDownAndClosesTheEditor)
{
    for (bool byDoubleClick : { false, true })
    {
        Rig rig;
        rig.addBands (5);
        auto& p = rig.panel();
        auto& modulation = rig.processor.modulationManager;
        for (int b = 1; b < 5; ++b)
            modulation.setSettings ("peq1Q" + juce::String (b), runningLfo());
        const float thirdFrequency = paramValue (rig.processor, "peq1Freq3");

        p.selectBand (2);
        ASSERT_NE (rig.editor(), nullptr);
        if (byDoubleClick)
        {
            TestAccess::displayRangeDb (p) = p.calculateDisplayRange();
            p.mouseDoubleClick (at (p, rig.nodeOf (2), 2));
        }
        else
        {
            TestAccess::deleteButton (p).triggerClick();
            testhelpers::pumpUntil ([&] { return paramValue (rig.processor, "peq1NumBands") == 4.0f; });
        }

        const auto what = byDoubleClick ? "double click" : "x";
        EXPECT_EQ (paramValue (rig.processor, "peq1NumBands"), 4.0f) << what;
        EXPECT_EQ (rig.eq().getNumBands(), 4) << what;
        EXPECT_NEAR (paramValue (rig.processor, "peq1Freq2"), thirdFrequency, 1.0f) << what << ": the later bands moved down";
        EXPECT_TRUE (modulation.getSettings ("peq1Q1").lfoEnabled) << what << ": bands below stay modulated";
        for (int b = 2; b < 4; ++b)
            EXPECT_TRUE (modulation.getSettings ("peq1Q" + juce::String (b)).lfoEnabled) << what << ": band " << b + 1 << "'s moved down";
        EXPECT_TRUE (isDefaultRecord (modulation.getSettings ("peq1Q4"))) << what << ": nothing stays on the band left behind";
        for (int b = 2; b < 5; ++b)
            for (const char* s : { "Freq", "Gain" })
                EXPECT_TRUE (isDefaultRecord (modulation.getSettings ("peq1" + juce::String (s) + juce::String (b)))) << what << " " << s << b;
        EXPECT_EQ (rig.editor(), nullptr) << what;
        EXPECT_EQ (TestAccess::selectedBand (p), -1) << what;
        EXPECT_EQ (TestAccess::bandSelector (p).getText(), "--") << what;
        EXPECT_EQ (TestAccess::bandSelector (p).getNumItems(), 5) << what << ": \"--\" and four bands";
    }
}

//==============================================================================
// The user's edits on the EQ graphs start from the user's own values. While a value is
// modulated the graphs show what plays (a node where its modulated frequency, gain or Strength
// puts it, a curve at the modulated Strength); a wheel notch, a drag, deleting a band below a
// modulated one, a new band or a stroke of the pen still writes what it writes without
// modulation. Each row runs twice, with and without an LFO on its parameter (the host's blocks
// step it first), and the stored values must agree.
TEST (EQEditsUnderModulation, WriteWhatTheyWriteWithoutModulation)
{
    // One notch of a mouse wheel, as an X11 window reports it: Q moves by 0.05 of it, one step of
    // the parameter's 0.01.
    constexpr float notch = 50.0f / 256.0f;
    using Values = std::vector<float>;

    auto dragNode = [] (Rig& rig, int band, juce::Point<float> by) {
        auto& p = rig.panel();
        const auto from = rig.nodeOf (band);
        p.mouseDown (at (p, from));
        p.mouseDrag (at (p, from + by));
        p.mouseUp (at (p, from + by));
    };
    // A decade to the right and 6 dB up (the user's own values need ±12 dB): band 0 from 100 Hz
    // and gain 0.25 (6 dB of Strength's 24) to 1 kHz and 0.5.
    auto decadeUp = [&] (Rig& rig) {
        const auto g = TestAccess::graphBounds (rig.panel()).toFloat();
        dragNode (rig, 0, { g.getWidth() / 3.0f, -g.getHeight() / 4.0f });
        return Values { paramValue (rig.processor, "peq1Freq0"), paramValue (rig.processor, "peq1Gain0") };
    };

    struct Row
    {
        const char* what;
        const char* modulated;
        std::function<Values (Rig&)> edit;
        Values expected; // without modulation
    };
    const Row rows[] = {
        { "three wheel notches on a node", "peq1Q0",
          [&] (Rig& rig) {
              auto& p = rig.panel();
              juce::MouseWheelDetails wheel {};
              wheel.deltaY = notch;
              Values q;
              for (int n = 0; n < 3; ++n)
              {
                  p.mouseWheelMove (at (p, rig.nodeOf (0)), wheel);
                  q.push_back (paramValue (rig.processor, "peq1Q0"));
              }
              return q;
          },
          { 0.51f, 0.52f, 0.53f } },
        { "a drag of a node, its frequency modulated", "peq1Freq0", decadeUp, { 1000.0f, 0.5f } },
        { "a drag of a node, its gain modulated", "peq1Gain0", decadeUp, { 1000.0f, 0.5f } },
        { "a drag of a node, Strength modulated", "peq1GlobalGain", decadeUp, { 1000.0f, 0.5f } },
        { "deleting the band below a modulated one", "peq1Freq2",
          [] (Rig& rig) {
              rig.panel().selectBand (1);
              rig.panel().deleteSelectedBand();
              return Values { paramValue (rig.processor, "peq1Freq1"), paramValue (rig.processor, "peq1Gain1"),
                              paramValue (rig.processor, "peq1Q1") };
          },
          { 10000.0f, 0.25f, 0.5f } },
        { "a new band by a double click, Strength modulated", "peq1GlobalGain",
          [] (Rig& rig) {
              auto& p = rig.panel();
              const auto g = TestAccess::graphBounds (p).toFloat();
              p.mouseDoubleClick (at (p, { g.getX() + g.getWidth() * 2.0f / 3.0f, g.getY() + g.getHeight() / 4.0f }, 2));
              return Values { paramValue (rig.processor, "peq1NumBands"), paramValue (rig.processor, "peq1Freq3"),
                              paramValue (rig.processor, "peq1Gain3") };
          },
          { 4.0f, 2000.0f, 0.25f } },
        { "a stroke of the graphic EQ's pen, Strength modulated", "geq1Strength",
          [] (Rig& rig) {
              auto& graph = TestAccess::curveGraph (*TestAccess::graphicPanel (rig.selector));
              auto& eq = *rig.processor.findEffect<qs::dsp::GraphicEQ> ("geq1");
              // Half the range (±6 dB) up, in the middle of the graph: 3 dB of Strength's 12 on the
              // band nearest 632 Hz, which had 0.5 before.
              const float w = (float) graph.getWidth(), h = (float) graph.getHeight();
              const juce::Point<float> where { 0.5f * w, 0.5f * h - 0.5f * 0.45f * h };
              graph.mouseDown (testhelpers::mouseEventOn (graph, where, testhelpers::leftButton()));
              graph.mouseUp (testhelpers::mouseEventOn (graph, where, testhelpers::leftButton()));
              Values seeds;
              for (int b = 0; b < eq.getNumBands(); ++b)
                  if (eq.getSeed (b) != 0.0f)
                      seeds.push_back (eq.getSeed (b));
              return seeds;
          },
          { 0.25f } },
    };

    for (const auto& r : rows)
    {
        Values written[2];
        for (bool modulated : { false, true })
        {
            const auto what = juce::String (r.what) + (modulated ? ", modulated" : ", not modulated");
            Rig rig;
            setParam (rig.processor, "peq1GlobalGain", 24.0f);
            rig.addBands (3, 0.25f);
            for (int b = 0; b < 3; ++b)
                setParam (rig.processor, "peq1Freq" + juce::String (b), 100.0f * std::pow (10.0f, (float) b));
            setParam (rig.processor, "geq1Strength", 12.0f);
            auto& geq = *rig.processor.findEffect<qs::dsp::GraphicEQ> ("geq1");
            geq.resetToFlat();
            geq.setSeedsAtFrequency (632.0f, 0.5f);

            auto& modulation = rig.processor.modulationManager;
            if (modulated)
            {
                auto lfo = runningLfo();
                lfo.lfoDepth = 0.6f;
                lfo.rate = 0.5f;
                modulation.setSettings (r.modulated, lfo);
            }
            rig.runBlocks (30);
            // The graphs show what plays; the edits' scale is the user's own values' range.
            paintAsShown (rig.panel());
            paintAsShown (TestAccess::curveGraph (*TestAccess::graphicPanel (rig.selector)));

            // What plays (and the graph shows) is well away from the user's value.
            const auto& range = rig.processor.apvts.getParameterRange (r.modulated);
            const float apart = range.convertTo0to1 (modulation.getModulatedValue (r.modulated))
                                - range.convertTo0to1 (paramValue (rig.processor, r.modulated));
            EXPECT_EQ (std::abs (apart) > 0.1f, modulated) << what << ": " << apart << " of the range apart";

            written[modulated ? 1 : 0] = r.edit (rig);
        }

        const auto& off = written[0];
        const auto& on = written[1];
        ASSERT_EQ (off.size(), r.expected.size()) << r.what;
        ASSERT_EQ (on.size(), r.expected.size()) << r.what;
        for (size_t k = 0; k < r.expected.size(); ++k)
        {
            const float tolerance = 1.0e-4f * std::max (1.0f, std::abs (r.expected[k]));
            EXPECT_NEAR (off[k], r.expected[k], tolerance) << r.what << ", value " << k << " without modulation";
            EXPECT_NEAR (on[k], off[k], tolerance) << r.what << ", value " << k << " modulated";
        }
    }
}

//==============================================================================
TEST (ParametricEQPanel, BandEditorLayoutTitleAndBinding)
{
    struct Row
    {
        float scale;
        juce::Rectangle<int> size, type, freq;
        int qX, gainX;
    };
    const Row rows[] = {
        { 1.0f, { 0, 0, 339, 70 }, { 6, 44, 75, 18 }, { 101, 3, 52, 64 }, 157, 213 },
        { 2.0f, { 0, 0, 678, 140 }, { 12, 88, 150, 36 }, { 202, 6, 104, 128 }, 314, 426 },
    };
    for (const auto& r : rows)
    {
        Rig rig (r.scale);
        rig.addBands (3);
        auto& p = rig.panel();
        p.selectBand (0);
        auto* editor = rig.editor();
        ASSERT_NE (editor, nullptr);
        const auto where = "scale " + juce::String (r.scale);
        EXPECT_EQ (text (editor->getLocalBounds()), text (r.size)) << where;
        EXPECT_EQ (text (editor->control<qsRandomizableComboBox> ("Type").getBounds()), text (r.type)) << where;
        EXPECT_EQ (text (editor->control<qsRandomizableSlider> ("Freq").getBounds()), text (r.freq)) << where;
        EXPECT_EQ (editor->control<qsRandomizableSlider> ("Q").getX(), r.qX) << where;
        EXPECT_EQ (editor->control<qsRandomizableSlider> ("Gain").getX(), r.gainX) << where;
        EXPECT_EQ (editor->getParentComponent(), &rig.root) << where << ": on the top-level component";
        EXPECT_EQ (editor->getY(), rig.root.getLocalArea (&p, p.getLocalBounds()).getBottom() - 1) << where << ": just below the panel";
        EXPECT_EQ (editor->title, "band 1") << where;
        EXPECT_EQ (editor->control<qsRandomizableSlider> ("Freq").paramID, "peq1Freq0") << where;
        EXPECT_EQ (editor->control<qsRandomizableComboBox> ("Type").paramID, "peq1Type0") << where;
        EXPECT_TRUE (editor->control<qsRandomizableSlider> ("Freq").tags.isEmpty()) << where << ": tags never reach the band editor";
        EXPECT_EQ (rig.processor.randomizationController.registrationsOf (&editor->control<qsRandomizableSlider> ("Gain")), 0) << where;

        // The controls drive the band's parameters.
        editor->control<qsRandomizableSlider> ("Gain").setValue (-0.75, juce::sendNotificationSync);
        EXPECT_NEAR (paramValue (rig.processor, "peq1Gain0"), -0.75f, 1.0e-4f) << where;
        TestAccess::needsRangeUpdate (p) = false;
        editor->control<qsRandomizableComboBox> ("Type").setSelectedId (4, juce::sendNotificationSync);
        EXPECT_EQ (paramValue (rig.processor, "peq1Type0"), 3.0f) << where;
        EXPECT_TRUE (TestAccess::needsRangeUpdate (p)) << where;

        // Moving the selection re-binds the same editor; a band beyond the count closes it.
        TestAccess::bandSelector (p).setSelectedId (2, juce::sendNotificationSync);
        EXPECT_EQ (rig.editor(), editor) << where;
        EXPECT_EQ (editor->title, "band 2") << where;
        EXPECT_EQ (editor->control<qsRandomizableSlider> ("Q").paramID, "peq1Q1") << where;
        p.selectBand (4);
        EXPECT_EQ (rig.editor(), nullptr) << where;
        EXPECT_EQ (TestAccess::selectedBand (p), -1) << where;
    }
}

TEST (ParametricEQPanel, OutsideClickClosesTheEditorAndLeavesNoItemShown)
{
    Rig rig;
    rig.addBands (2);
    auto& p = rig.panel();
    p.selectBand (1);
    ASSERT_NE (rig.editor(), nullptr);
    ASSERT_NE (TestAccess::host (p)->clickDetector, nullptr);
    TestAccess::host (p)->clickDetector->mouseDown (at (rig.root, { 5.0f, 900.0f }));
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return rig.editor() == nullptr; }));
    EXPECT_EQ (TestAccess::selectedBand (p), -1);
    EXPECT_EQ (TestAccess::bandSelector (p).getSelectedId(), 0);
    EXPECT_TRUE (TestAccess::bandSelector (p).getText().isEmpty());
}

TEST (ParametricEQPanel, BandEditorTintFollowsTheSelectorsToggle)
{
    Rig rig;
    rig.addBands (2);
    auto& p = rig.panel();
    setParam (rig.processor, "eq1Enabled", 0.0f);
    p.selectBand (0);
    ASSERT_NE (rig.editor(), nullptr);
    EXPECT_TRUE (rig.editor()->ownerDisabled) << "opened while the EQ is off";
    setParam (rig.processor, "eq1Enabled", 1.0f);
    EXPECT_FALSE (rig.editor()->ownerDisabled);
    rig.selector.control<qsRandomizableButton> ("Enabled").setToggleState (false, juce::sendNotificationSync);
    EXPECT_TRUE (rig.editor()->ownerDisabled);
}

TEST (ParametricEQPanel, EditorStripRandomisesTheWholeBandAtAnyIntensityWithoutAFade)
{
    for (float x : { 0.0f, 0.5f, 0.99f })
    {
        Rig rig;
        rig.addBands (2);
        auto& p = rig.panel();
        p.selectBand (1);
        auto* editor = rig.editor();
        ASSERT_NE (editor, nullptr);
        auto& eq = rig.eq();
        eq.crossfade.transitionRequested = false;
        const float otherBefore = paramValue (rig.processor, "peq1Freq0");

        // Q and Gain move in steps of 0.01 and Freq in whole hertz, so a fresh draw now and then
        // repeats the value before it (about one draw in a hundred for Q): each value must move in
        // most of five draws, not in every one.
        const char* const ids[] = { "peq1Freq1", "peq1Q1", "peq1Gain1" };
        int moved[3] {};
        constexpr int attempts = 5;
        for (int attempt = 0; attempt < attempts; ++attempt)
        {
            float before[3];
            for (int v = 0; v < 3; ++v)
                before[v] = paramValue (rig.processor, ids[v]);
            auto& bar = TestAccess::strip (*editor).intensityBar;
            const juce::Point<float> pos (x * (float) bar.getWidth(), 2.0f);
            bar.mouseDown (at (bar, pos));
            bar.mouseUp (at (bar, pos));
            for (int v = 0; v < 3; ++v)
                moved[v] += paramValue (rig.processor, ids[v]) != before[v] ? 1 : 0;
        }
        for (int v = 0; v < 3; ++v)
            EXPECT_GE (moved[v], attempts - 2) << x << ", " << ids[v] << ": every value of the band is drawn afresh";
        EXPECT_EQ (paramValue (rig.processor, "peq1Freq0"), otherBefore) << x << ": other bands stay";
        EXPECT_FALSE (eq.crossfade.transitionRequested.load()) << x << ": no fade";
        EXPECT_EQ (rig.editor(), editor) << x << ": the editor stays open";

        // The click arrives as a message: wait for Freq to come back, after moving it off its
        // default, where a draw may have left it.
        setParam (rig.processor, "peq1Freq1", 2000.0f);
        TestAccess::strip (*editor).resetButton.triggerClick();
        testhelpers::pumpUntil ([&] { return paramValue (rig.processor, "peq1Freq1") == 1000.0f; });
        EXPECT_EQ (paramValue (rig.processor, "peq1Freq1"), 1000.0f);
        EXPECT_EQ (paramValue (rig.processor, "peq1Type1"), 8.0f);
    }
}

//==============================================================================
TEST (ParametricEQPanel, RandomiseAndResetKeepTheirScope)
{
    Rig rig;
    rig.addBands (3);
    auto& p = rig.panel();
    auto& processor = rig.processor;
    auto& modulation = processor.modulationManager;
    modulation.setSettings ("peq1Gain1", runningLfo());

    p.selectBand (0);
    p.randomize();
    EXPECT_EQ (rig.editor(), nullptr) << "randomise closes the editor";
    EXPECT_EQ (paramValue (processor, "peq1NumBands"), 3.0f);
    EXPECT_TRUE (modulation.getSettings ("peq1Gain1").lfoEnabled) << "randomise leaves modulation";
    EXPECT_EQ (paramValue (processor, "peq1Freq5"), 1000.0f) << "bands beyond the count stay";

    setParam (processor, "peq1GlobalGain", 3.0f);
    p.init();
    EXPECT_EQ (paramValue (processor, "peq1NumBands"), 3.0f) << "reset keeps the count";
    EXPECT_TRUE (modulation.getSettings ("peq1Gain1").lfoEnabled) << "reset keeps modulation";
    for (int b = 0; b < 3; ++b)
    {
        EXPECT_EQ (paramValue (processor, "peq1Freq" + juce::String (b)), 1000.0f) << b;
        EXPECT_NEAR (paramValue (processor, "peq1Q" + juce::String (b)), 0.5f, 1.0e-4f) << b;
    }

    setParam (processor, "peq1Freq20", 300.0f);
    p.initBandsOnly();
    EXPECT_EQ (paramValue (processor, "peq1NumBands"), 0.0f);
    EXPECT_EQ (paramValue (processor, "peq1Freq20"), 1000.0f) << "all 32 bands";
    for (int b = 0; b < 32; ++b)
        for (const char* s : { "Freq", "Q", "Gain" })
            EXPECT_TRUE (isDefaultRecord (modulation.getSettings ("peq1" + juce::String (s) + juce::String (b)))) << s << b;
    EXPECT_EQ (TestAccess::bandSelector (p).getNumItems(), 1) << "only \"--\"";
}

TEST (ParametricEQPanel, ALockedFrequencyKeepsItsValueButItsModulationIsStillRandomised)
{
    Rig rig;
    auto& processor = rig.processor;
    auto& p = rig.panel();
    rig.addBands (2);
    setParam (processor, "peq1Freq1", 321.0f);
    processor.randomizationManager.setRandomizable ("peq1Freq1", false);
    auto& modulation = processor.modulationManager;
    TestAccess::strip (p).affectsModulationToggle.setToggleState (true, juce::dontSendNotification);

    struct Op
    {
        const char* what;
        std::function<void()> run;
    };
    const Op ops[] = {
        { "randomize", [&] { p.randomize(); } },
        { "init", [&] { p.init(); } },
        { "randomizeBandsOnly", [&] { p.randomizeBandsOnly (1.0f); } },
        { "selected band", [&] {
             p.selectBand (1);
             p.randomizeSelectedBand();
             p.initSelectedBand();
         } },
        { "initBandsOnly", [&] { p.initBandsOnly(); } },
    };
    bool modulated = false;
    for (const auto& op : ops)
    {
        for (int attempt = 0; attempt < 10 && ! modulated; ++attempt)
        {
            op.run();
            if (juce::String (op.what) == "randomizeBandsOnly")
                modulated = ! isDefaultRecord (modulation.getSettings ("peq1Freq1"));
            else
                break;
        }
        EXPECT_EQ (paramValue (processor, "peq1Freq1"), 321.0f) << op.what;
    }
    EXPECT_TRUE (modulated) << "the locked parameter's modulation is randomised all the same";
    processor.randomizationManager.setRandomizable ("peq1Freq1", true);
}

TEST (ParametricEQPanel, StripActionsFadeAndReachTheBands)
{
    Rig rig;
    rig.addBands (2);
    auto& p = rig.panel();
    auto& eq = rig.eq();
    eq.crossfade.transitionRequested = false;
    TestAccess::strip (p).performInit();
    EXPECT_TRUE (eq.crossfade.transitionRequested.load()) << "the panel's own strip fades";
    EXPECT_EQ (paramValue (rig.processor, "peq1NumBands"), 0.0f) << "its reset leaves no band";

    rig.addBands (2);
    eq.crossfade.transitionRequested = false;
    p.randomize();
    p.init();
    EXPECT_FALSE (eq.crossfade.transitionRequested.load()) << "randomise and reset from outside do not";
}

//==============================================================================
// The timer runs only while the panel is showing, its page included.
TEST (ParametricEQPanel, TimerRunsOnlyWhileThePanelIsShowing)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "needs an X display";

    QsEffectAudioProcessor processor;
    setParam (processor, "eq1Mode", 1.0f);
    auto editor = testsupport::openEditorWindow (processor);
    editor->initToneTab();
    auto& panel = *TestAccess::parametricPanel (*TestAccess::toneTab (*editor)->eq1Panel);

    struct Step
    {
        const char* what;
        std::function<void()> run;
        bool running;
    };
    const Step steps[] = {
        { "Tone page shown", [&] { editor->setCurrentTab (1); }, true },
        { "Pre page shown", [&] { editor->setCurrentTab (0); }, false },
        { "Tone page again", [&] { editor->setCurrentTab (1); }, true },
        { "graphic mode", [&] { setParam (processor, "eq1Mode", 0.0f); }, false },
        { "parametric again", [&] { setParam (processor, "eq1Mode", 1.0f); }, true },
        { "editor hidden", [&] { editor->setVisible (false); }, false },
    };
    for (const auto& s : steps)
    {
        s.run();
        testhelpers::pumpMessages (5);
        EXPECT_EQ (panel.isTimerRunning(), s.running) << s.what;
    }
    editor->removeFromDesktop();
}

//


// Where Strength is 0, or so near it that no pointer height means a gain, the graphs have no
// scale for a gain: an edit moves what it can (a node's frequency) and leaves the stored gain or
// seed as it was, so that raising Strength again finds the user's gain. With a Strength to scale
// by, the pointer's height is written as before (but for a press of the pen alone at a Strength
// too small to show a seed, which writes nothing). Each writer of a gain on the two graphs, at
// each Strength.
TEST (EQGraphWriters, WithoutAScaleForTheGainTheStoredGainStays)
{
    struct Outcome
    {
        float before;        // stored before the edit
        float gain;          // stored after the edit
        float scaled;        // what the pointer's height means where there is a scale
        float frequency = 0; // stored after the edit (0: the writer sets none)
        float expectedFrequency = 0;
    };
    struct Writer
    {
        const char* what;
        std::function<Outcome (Rig&, float strength)> edit;
        bool pressOfThePen = false;
    };

    // Band 0 at 200 Hz with gain 0.8; its node dragged by `by` from where it is drawn.
    auto nodeDrag = [] (juce::Point<float> by) {
        return [by] (Rig& rig, float strength) {
            rig.addBands (1, 0.8f);
            setParam (rig.processor, "peq1Freq0", 200.0f);
            setParam (rig.processor, "peq1GlobalGain", strength);
            const float before = paramValue (rig.processor, "peq1Gain0");
            auto& p = rig.panel();
            paintAsShown (p);
            const auto graph = TestAccess::graphBounds (p);
            const float range = TestAccess::displayRangeDb (p);
            const auto from = rig.nodeOf (0);
            p.mouseDown (at (p, from));
            p.mouseDrag (at (p, from + by));
            p.mouseUp (at (p, from + by));
            const float own = paramValue (rig.processor, "peq1GlobalGain");
            const float scaled = own > 0.0f ? juce::jlimit (-1.0f, 1.0f, p.yToGain (from.y + by.y, graph, range) / own) : 0.0f;
            return Outcome { before, paramValue (rig.processor, "peq1Gain0"), scaled, paramValue (rig.processor, "peq1Freq0"),
                             p.xToFrequency (from.x + by.x, graph) };
        };
    };
    // The graphic EQ's band nearest the middle with seed 0.8; a press and release of the pen
    // `level` of the half range above the centre line.
    auto penStroke = [] (float level) {
        return [level] (Rig& rig, float strength) {
            setParam (rig.processor, "geq1Strength", strength);
            auto& eq = graphicEQOf (rig);
            eq.resetToFlat();
            const int band = graphicBandNear (eq, middleHz);
            eq.setSeedsAtFrequency (eq.getBandFrequency (band), 0.8f);
            const float before = eq.getSeed (band);
            auto& graph = curveGraphOf (rig);
            paintAsShown (graph);
            const float range = TestAccess::displayRangeDb (graph);
            const float w = (float) graph.getWidth(), h = (float) graph.getHeight();
            const juce::Point<float> where { 0.5f * w, 0.5f * h - level * 0.45f * h };
            graph.mouseDown (testhelpers::mouseEventOn (graph, where, testhelpers::leftButton()));
            graph.mouseUp (testhelpers::mouseEventOn (graph, where, testhelpers::leftButton()));
            const float own = paramValue (rig.processor, "geq1Strength");
            return Outcome { before, eq.getSeed (band), own > 0.0f ? juce::jlimit (-1.0f, 1.0f, level * range / own) : 0.0f };
        };
    };

    const Writer writers[] = {
        { "a node dragged 40 px right", nodeDrag ({ 40.0f, 0.0f }) },
        { "a node dragged 40 px right and 20 px up", nodeDrag ({ 40.0f, -20.0f }) },
        { "a node dragged 10 px left and 30 px down", nodeDrag ({ -10.0f, 30.0f }) },
        { "the graphic EQ's pen a quarter of the range up", penStroke (0.25f), true },
        { "the graphic EQ's pen on the centre line", penStroke (0.0f), true },
    };
    for (const auto& w : writers)
        for (float strength : { 24.0f, 6.0f, 0.5f, 0.01f, 0.0f })
        {
            Rig rig;
            const auto where = juce::String (w.what) + ", Strength " + juce::String (strength);
            const auto o = w.edit (rig, strength);
            const bool scale = strength > 0.01f;
            // At 0.5 dB a whole seed is drawn on under 4 px: the pen's press alone writes nothing
            // there (EQGraphWriters.APenDrawsWhereItIsOrFromItsPressWhereStrengthIsTooSmallToShowASeed).
            if (w.pressOfThePen && strength < 1.0f)
            {
                EXPECT_EQ (o.gain, o.before) << where << ": a press of the pen at a Strength too small to show a seed";
            }
            else if (scale)
            {
                EXPECT_NEAR (o.gain, o.scaled, 0.006f) << where << ": the pointer's height, as before (in steps of 0.01)";
            }
            else
            {
                EXPECT_EQ (o.gain, o.before) << where << ": no scale for a gain, the user's stays";
            }
            if (o.expectedFrequency > 0.0f)
            {
                EXPECT_NEAR (o.frequency, o.expectedFrequency, 0.01f * o.expectedFrequency) << where << ": the frequency follows";
            }
        }

    // The measured case: 40 px to the right of 200 Hz is 270 Hz at every Strength, and the gain
    // is found again once Strength is raised.
    for (float strength : { 24.0f, 0.0f })
    {
        Rig rig;
        const auto o = writers[0].edit (rig, strength);
        EXPECT_NEAR (o.frequency, 270.0f, 3.0f) << strength;
        EXPECT_NEAR (o.gain, 0.8f, 1.0e-3f) << strength;
        setParam (rig.processor, "peq1GlobalGain", 24.0f);
        EXPECT_NEAR (rig.eq().getBandEffectiveGain (0), 0.8f * 24.0f, 0.05f) << strength << ": Strength raised again";
    }
}

// A node's drag moves the user's own frequency and gain by the pointer's movement from the press,
// wherever on the node it was pressed: a press that does not move changes nothing, a level drag
// keeps the gain exactly and an upright one the frequency, and a press beside the centre moves
// the node as a press at its centre does. At a small Strength a pixel is much of a gain's reach
// (at 0.1 dB on ±6 dB over 86 px, 1.4 of it): a node placed at the pointer rather than moved by it
// jumped as the pointer first moved.
TEST (EQGraphWriters, ANodeMovesByThePointersMovementFromWhereItWasPressed)
{
    struct Values
    {
        float frequency, gain;
    };
    struct Run
    {
        Values before, after;
    };
    // Band 0 at 200 Hz with gain 0.8, pressed `offset` px right of and below its centre and dragged `by`.
    auto run = [] (float offset, float strength, juce::Point<float> by) {
        Rig rig;
        rig.addBands (1, 0.8f);
        setParam (rig.processor, "peq1Freq0", 200.0f);
        setParam (rig.processor, "peq1GlobalGain", strength);
        auto& p = rig.panel();
        paintAsShown (p);
        auto values = [&rig] { return Values { paramValue (rig.processor, "peq1Freq0"), paramValue (rig.processor, "peq1Gain0") }; };
        const auto before = values();
        const auto from = rig.nodeOf (0) + juce::Point<float> (offset, offset);
        p.mouseDown (at (p, from));
        p.mouseDrag (at (p, from + by));
        p.mouseUp (at (p, from + by));
        return Run { before, values() };
    };

    struct Drag
    {
        const char* what;
        juce::Point<float> by;
    };
    const Drag drags[] = { { "no move", { 0.0f, 0.0f } }, { "40 px right", { 40.0f, 0.0f } }, { "10 px down", { 0.0f, 10.0f } } };
    struct Row
    {
        float strength;
        float gainTenDown; // a centre press dragged 10 px down: 12 dB over 86 px, in Strengths
    };
    const Row rows[] = { { 0.1f, -1.0f }, { 0.5f, -1.0f }, { 6.0f, 0.8f - 10.0f * 12.0f / 86.0f / 6.0f } };

    for (const auto& r : rows)
        for (const auto& d : drags)
        {
            const auto centre = run (0.0f, r.strength, d.by);
            // The centre press as it always behaved: 40 px right of 200 Hz is 270 Hz.
            if (d.by.x != 0.0f)
            {
                EXPECT_NEAR (centre.after.frequency, 270.0f, 3.0f) << d.what << ", Strength " << r.strength;
            }
            if (d.by.y != 0.0f)
            {
                EXPECT_NEAR (centre.after.gain, r.gainTenDown, 0.006f) << d.what << ", Strength " << r.strength;
            }

            for (float offset : { 0.0f, 1.0f, 3.0f })
            {
                const auto where = juce::String (d.what) + ", Strength " + juce::String (r.strength) + ", pressed "
                                   + juce::String (offset) + " px right of and below the centre";
                const auto o = run (offset, r.strength, d.by);
                if (d.by.x == 0.0f)
                {
                    EXPECT_EQ (o.after.frequency, o.before.frequency) << where << ": the frequency stays";
                }
                else
                {
                    EXPECT_NEAR (o.after.frequency, centre.after.frequency, 1.0f) << where << ": as from the centre";
                }
                if (d.by.y == 0.0f)
                {
                    EXPECT_EQ (o.after.gain, o.before.gain) << where << ": the gain stays";
                }
                else
                {
                    EXPECT_NEAR (o.after.gain, centre.after.gain, 0.006f) << where << ": as from the centre";
                }
            }
        }
}

// The graphic EQ's pen draws where it is: the curve passes through the pointer. Where Strength is
// so small that a whole seed is drawn on less than a tenth of the graph's height (at 0.02 dB on
// ±6 dB a seed of 1 is a fifth of a pixel, at 0.5 dB under 4 px), the curve cannot follow the
// pointer and each pixel was a jump of the seed (1.0 two pixels off the centre line at 0.02 dB):
// there the press alone leaves the seed as it is, and a stroke moves the seed it found by the
// pointer's movement from the press, by at most a tenth of a seed per pixel.
TEST (EQGraphWriters, APenDrawsWhereItIsOrFromItsPressWhereStrengthIsTooSmallToShowASeed)
{
    constexpr float seedBefore = 0.8f;
    struct Press
    {
        const char* what;
        float aboveCurve;    // px above where the band's seed is drawn
        bool onCentreLine;   // else on the curve, `aboveCurve` px up
    };
    const Press presses[] = { { "on the curve", 0.0f, false }, { "2 px above the curve", 2.0f, false }, { "on the centre line", 0.0f, true } };
    struct Row
    {
        float strength;
        bool drawsWhereItIs;
    };
    const Row rows[] = { { 0.02f, false }, { 0.5f, false }, { 12.0f, true } };

    for (const auto& r : rows)
        for (const auto& pr : presses)
            for (float down : { 0.0f, 5.0f })
            {
                Rig rig;
                setParam (rig.processor, "geq1Strength", r.strength);
                auto& eq = graphicEQOf (rig);
                eq.resetToFlat();
                const int band = graphicBandNear (eq, middleHz);
                eq.setSeedsAtFrequency (eq.getBandFrequency (band), seedBefore);
                auto& graph = curveGraphOf (rig);
                paintAsShown (graph);
                const float range = TestAccess::displayRangeDb (graph);
                const float w = (float) graph.getWidth(), h = (float) graph.getHeight(), ym = 0.5f * h, span = 0.45f * h;
                const float curveY = ym - seedBefore * r.strength / range * span;
                const juce::Point<float> from { 0.5f * w, pr.onCentreLine ? ym : curveY - pr.aboveCurve };
                const auto to = from + juce::Point<float> (0.0f, down);
                graph.mouseDown (testhelpers::mouseEventOn (graph, from, testhelpers::leftButton()));
                if (down > 0.0f)
                    graph.mouseDrag (testhelpers::mouseEventOn (graph, to, testhelpers::leftButton()));
                graph.mouseUp (testhelpers::mouseEventOn (graph, to, testhelpers::leftButton()));

                const float seed = eq.getSeed (band);
                const auto where = juce::String (pr.what) + (down > 0.0f ? ", then 5 px down" : ", no move") + ", Strength "
                                   + juce::String (r.strength) + " (±" + juce::String (range) + " dB)";
                if (r.drawsWhereItIs)
                {
                    // Strength × seed is the pointer's level on the graph.
                    EXPECT_NEAR (seed * r.strength, juce::jlimit (-1.0f, 1.0f, (ym - to.y) / span * range / r.strength) * r.strength,
                                 0.01f * r.strength)
                        << where;
                }
                else if (down == 0.0f)
                {
                    EXPECT_EQ (seed, seedBefore) << where << ": the press alone writes nothing";
                }
                else
                {
                    EXPECT_LT (seed, seedBefore) << where << ": down with the pointer";
                    EXPECT_GE (seed, seedBefore - 0.1f * down - 1.0e-4f) << where << ": at most a tenth of a seed a pixel";
                }
            }
}

// A drag's scale is the user's own: the dB a pixel means, and what a pointer position means for
// the stored value, come from the range the user's own values need, not from the range a running
// modulation has the graph show at the press. Each edit runs twice on the same values, without
// and with LFOs running (the host's blocks step them until the graph shows another range than the
// user's values need), and must store the same.
TEST (EQEditsUnderModulation, AnEditsScaleComesFromTheUsersOwnValues)
{
    using Values = std::vector<float>;
    struct Row
    {
        const char* what;
        std::vector<const char*> modulated;
        std::function<void (Rig&)> setUp;
        std::function<float (Rig&)> shownRange; // the range the graph shows now
        std::function<Values (Rig&)> edit;
    };
    auto parametricSetUp = [] (Rig& rig) {
        rig.addBands (1, 0.4f); // 9.6 dB of Strength's 24: ±12 dB
        setParam (rig.processor, "peq1Freq0", 1000.0f);
        setParam (rig.processor, "peq1GlobalGain", 24.0f);
    };
    auto parametricRange = [] (Rig& rig) { return rig.panel().calculateDisplayRange(); };
    const Row rows[] = {
        { "a node dragged 30 px up", { "peq1GlobalGain", "peq1Freq0", "peq1Gain0" }, parametricSetUp, parametricRange,
          [] (Rig& rig) {
              auto& p = rig.panel();
              paintAsShown (p);
              const auto from = rig.nodeOf (0);
              p.mouseDown (at (p, from));
              p.mouseDrag (at (p, from + juce::Point<float> (0.0f, -30.0f)));
              p.mouseUp (at (p, from + juce::Point<float> (0.0f, -30.0f)));
              return Values { paramValue (rig.processor, "peq1Gain0"), paramValue (rig.processor, "peq1Freq0") };
          } },
        { "a new band by a double click", { "peq1GlobalGain", "peq1Freq0", "peq1Gain0" }, parametricSetUp, parametricRange,
          [] (Rig& rig) {
              auto& p = rig.panel();
              paintAsShown (p);
              const auto g = TestAccess::graphBounds (p).toFloat();
              p.mouseDoubleClick (at (p, { g.getX() + 0.8f * g.getWidth(), g.getY() + 0.3f * g.getHeight() }, 2));
              return Values { paramValue (rig.processor, "peq1NumBands"), paramValue (rig.processor, "peq1Gain1") };
          } },
        { "a stroke of the graphic EQ's pen", { "geq1Strength" },
          [] (Rig& rig) {
              setParam (rig.processor, "geq1Strength", 12.0f);
              auto& eq = graphicEQOf (rig);
              eq.resetToFlat();
              eq.setSeedsAtFrequency (middleHz, 0.4f); // 4.8 dB of 12: ±6 dB
          },
          [] (Rig& rig) { return curveGraphOf (rig).currentRange(); },
          [] (Rig& rig) {
              auto& graph = curveGraphOf (rig);
              paintAsShown (graph);
              const float w = (float) graph.getWidth(), h = (float) graph.getHeight();
              // Near 80 Hz and 160 Hz, each a band's own frequency.
              const juce::Point<float> from { 0.2f * w, 0.4f * h }, to { 0.3f * w, 0.35f * h };
              graph.mouseDown (testhelpers::mouseEventOn (graph, from, testhelpers::leftButton()));
              graph.mouseDrag (testhelpers::mouseEventOn (graph, to, testhelpers::leftButton()));
              graph.mouseUp (testhelpers::mouseEventOn (graph, to, testhelpers::leftButton()));
              auto& eq = graphicEQOf (rig);
              return Values { eq.getSeed (graphicBandNear (eq, 20.0f * std::pow (1000.0f, 0.2f))),
                              eq.getSeed (graphicBandNear (eq, 20.0f * std::pow (1000.0f, 0.3f))) };
          } },
    };

    for (const auto& r : rows)
    {
        Values written[2];
        float ownRange = 0.0f;
        for (bool modulated : { false, true })
        {
            const auto what = juce::String (r.what) + (modulated ? ", modulated" : ", not modulated");
            Rig rig;
            r.setUp (rig);
            if (! modulated)
            {
                ownRange = r.shownRange (rig);
            }
            else
            {
                auto lfo = runningLfo();
                lfo.lfoDepth = 0.3f;
                for (const char* id : r.modulated)
                    rig.processor.modulationManager.setSettings (id, lfo);
                // The host runs until what modulation plays needs another range than the user's values.
                bool apart = false;
                for (int block = 0; block < 2000 && ! apart; ++block)
                {
                    rig.runBlocks (1);
                    apart = r.shownRange (rig) != ownRange;
                }
                ASSERT_TRUE (apart) << what << ": the modulated range never left " << ownRange;
            }
            written[modulated ? 1 : 0] = r.edit (rig);
        }
        ASSERT_EQ (written[0].size(), written[1].size()) << r.what;
        for (size_t k = 0; k < written[0].size(); ++k)
            EXPECT_NEAR (written[1][k], written[0][k], 1.0e-3f * std::max (1.0f, std::abs (written[0][k])))
                << r.what << ", value " << k << " (own range " << ownRange << ")";
    }

    // The measured case: 30 px up at ±12 dB on a graph 86 px high, with Strength 24.
    Rig rig;
    parametricSetUp (rig);
    const auto gain = rows[0].edit (rig)[0];
    EXPECT_NEAR (gain - 0.4f, 30.0f * 24.0f / 86.0f / 24.0f, 0.01f);
}

// Deleting a band moves every later band down, its modulation and its locks with it: the user's
// LFOs and locks stay on the bands they were set on, and the deleted band's own go with it. One
// undo step brings back the bands, their modulation and their locks as they were; redo deletes
// again, both moved.
TEST (ParametricEQPanel, DeletingABandMovesTheLaterBandsModulationWithThemAndUndoBringsItBack)
{
    auto lfo = [] (float rate) {
        auto s = runningLfo();
        s.lfoDepth = 0.2f;
        s.rate = rate;
        return s;
    };
    using Records = std::vector<std::pair<juce::String, qs::modulation::qsModulationSettings>>;
    // Band 0's Q (deleted with it), band 1's gain, band 2's frequency.
    const Records before = { { "peq1Q0", lfo (3.0f) }, { "peq1Gain1", lfo (2.0f) }, { "peq1Freq2", lfo (1.0f) } };
    const Records after = { { "peq1Gain0", lfo (2.0f) }, { "peq1Freq1", lfo (1.0f) } };
    // Locks on band 0's type (deleted with it), band 1's gain and band 2's frequency.
    const juce::StringArray lockedBefore { "peq1Type0", "peq1Gain1", "peq1Freq2" };
    const juce::StringArray lockedAfter { "peq1Gain0", "peq1Freq1" };

    struct Way
    {
        const char* what;
        std::function<void (Rig&)> remove;
    };
    const Way ways[] = {
        { "delete button", [] (Rig& rig) {
             rig.panel().selectBand (0);
             TestAccess::deleteButton (rig.panel()).triggerClick();
             testhelpers::pumpUntil ([&] { return paramValue (rig.processor, "peq1NumBands") == 3.0f; });
         } },
        { "double click", [] (Rig& rig) {
             auto& p = rig.panel();
             paintAsShown (p);
             p.mouseDoubleClick (at (p, rig.nodeOf (0), 2));
         } },
    };
    for (const auto& way : ways)
    {
        Rig rig;
        rig.addBands (4);
        auto& modulation = rig.processor.modulationManager;
        for (const auto& [id, record] : before)
            modulation.setSettings (id, record);
        auto& locks = rig.processor.randomizationManager;
        for (const auto& id : lockedBefore)
            locks.toggle (id);
        rig.runBlocks (4);
        std::vector<float> values;
        for (int b = 0; b < 4; ++b)
            values.push_back (paramValue (rig.processor, "peq1Freq" + juce::String (b)));
        auto& history = rig.processor.undoManager;
        history.clearUndoHistory();

        // Only the listed IDs of the bands carry a record that modulates.
        auto expectRecords = [&] (const Records& records, const juce::String& when) {
            for (int b = 0; b < 4; ++b)
                for (const char* s : { "Freq", "Q", "Gain" })
                {
                    const auto id = "peq1" + juce::String (s) + juce::String (b);
                    const auto listed = std::find_if (records.begin(), records.end(), [&] (const auto& e) { return e.first == id; });
                    if (listed != records.end())
                        EXPECT_TRUE (modulation.getSettings (id) == listed->second) << way.what << ", " << when << ": " << id;
                    else
                        EXPECT_FALSE (modulation.isModulated (id)) << way.what << ", " << when << ": " << id;
                }
        };
        auto expectLocks = [&] (const juce::StringArray& locked, const juce::String& when) {
            for (int b = 0; b < 4; ++b)
                for (const char* s : { "Freq", "Q", "Gain", "Type" })
                {
                    const auto id = "peq1" + juce::String (s) + juce::String (b);
                    EXPECT_EQ (locks.isRandomizable (id), ! locked.contains (id)) << way.what << ", " << when << ": " << id;
                }
        };
        auto step = [&] (bool undo) {
            const qs::core::SlotManager::ScopedWholeState whole (&rig.processor.slotManager);
            ASSERT_TRUE (undo ? history.canUndo() : history.canRedo()) << way.what;
            undo ? history.undo() : history.redo();
        };

        way.remove (rig);
        ASSERT_EQ (paramValue (rig.processor, "peq1NumBands"), 3.0f) << way.what;
        EXPECT_NEAR (paramValue (rig.processor, "peq1Freq1"), values[2], 0.5f) << way.what << ": band 2 is band 1 now";
        expectRecords (after, "deleted");
        expectLocks (lockedAfter, "deleted");
        rig.runBlocks (4);
        EXPECT_NE (modulation.getModulatedValue ("peq1Freq1"), paramValue (rig.processor, "peq1Freq1")) << way.what << ": its LFO plays";

        step (true);
        EXPECT_EQ (paramValue (rig.processor, "peq1NumBands"), 4.0f) << way.what;
        for (int b = 0; b < 4; ++b)
            EXPECT_EQ (paramValue (rig.processor, "peq1Freq" + juce::String (b)), values[(size_t) b]) << way.what << ", undone: band " << b;
        expectRecords (before, "undone");
        expectLocks (lockedBefore, "undone");
        EXPECT_FALSE (history.canUndo()) << way.what << ": one step";

        step (false);
        EXPECT_EQ (paramValue (rig.processor, "peq1NumBands"), 3.0f) << way.what;
        expectRecords (after, "redone");
        expectLocks (lockedAfter, "redone");
    }
}

// A drag shows the graph at the user's own range while it lasts; once released the graph shows
// what plays again, even after a press and release that moved nothing, with only Strength
// modulated (which the state hash leaves out).
TEST (EQEditsUnderModulation, AfterAPressTheGraphShowsWhatPlaysAgain)
{
    Rig rig;
    rig.addBands (1, 0.4f);
    setParam (rig.processor, "peq1Freq0", 1000.0f);
    setParam (rig.processor, "peq1GlobalGain", 24.0f);
    auto& p = rig.panel();
    auto lfo = runningLfo();
    lfo.lfoDepth = 0.3f;
    rig.processor.modulationManager.setSettings ("peq1GlobalGain", lfo);
    bool apart = false;
    for (int block = 0; block < 2000 && ! apart; ++block)
    {
        rig.runBlocks (1);
        apart = p.calculateDisplayRange() != p.ownDisplayRange();
    }
    ASSERT_TRUE (apart);
    p.refresh(); // a timer tick: the state as drawn
    paintAsShown (p);
    ASSERT_EQ (TestAccess::displayRangeDb (p), p.calculateDisplayRange());

    const auto node = rig.nodeOf (0);
    p.mouseDown (at (p, node));
    EXPECT_EQ (TestAccess::displayRangeDb (p), p.ownDisplayRange()) << "the drag's own scale";
    p.mouseUp (at (p, node));
    p.refresh(); // a timer tick
    p.createComponentSnapshot (p.getLocalBounds());
    EXPECT_EQ (TestAccess::displayRangeDb (p), p.calculateDisplayRange()) << "what plays, after the release";
}
