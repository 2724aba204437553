/*
 * Draws an equaliser's response curve, band nodes and spectrum on a log-frequency graph, and turns
 * mouse work there into parameter writes. Edits go through the parameter tree, the picture is read
 * back from the EQ, and a 30 Hz timer compares a hash of the EQ's state to decide on repaints.
 * Drawing reads values with the modulation engine in scope, while drags and new bands use the
 * user's own unmodulated values. Selection runs through selectBand, which keeps the combo, the
 * nodes and the pop-up editor in step. Deleting a band shifts the later bands' values first, then
 * their modulation and locks.
 */
#include "ParametricEQComponent.h"

#include "core/ParameterDefinitions.h"
#include "gui/kit/CursorFactory.h"
#include "modulation/ParameterEntryChange.h"
#include "modulation/qsModulationManager.h"
#include "modulation/qsRandomizationController.h"
#include "modulation/qsRandomizationManager.h"

#include <cmath>
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

namespace qs::gui
{

namespace
{
constexpr int K = ScaledLength::knob, C = ScaledLength::control;
// The left edge of the graph as a power of ten. The axis covers three decades from here, 20 Hz to
// 20 kHz, so a position t from 0 to 1 is 10^(3t + 1.30103) Hz.
constexpr float log10Of20 = 1.30103f;
// Combo ids. 0 is JUCE's "nothing selected", 1000 is the "--" entry, and band b has id b + 1, so
// 1000 has to stay above any band's id.
constexpr int noItem = 0, noBandItem = 1000;

/** The display ranges the graph snaps to, and the grid step of each. */
constexpr float rangeSteps[] = { 6.0f, 12.0f, 24.0f, 48.0f, 96.0f, 192.0f, 384.0f, 512.0f };

// Rounds a peak up to the next step, so small changes in the curve do not rescale the graph. 13 dB
// gives 24, 6.0005 dB still gives 6, and a peak above 512 gives 1024, the limit magnitudeDb clamps
// to.
float snapRange (float peakDb)
{
    // A curve that peaks at a step (within float rounding of the response) keeps that step.
    for (float r : rangeSteps)
        if (r >= peakDb - 1.0e-3f)
            return r;
    return 1024.0f;
}

/** A linear magnitude in dB, floored far below anything drawn and clamped to ±1024. */
float magnitudeDb (float m)
{
    // The inner floor keeps the logarithm away from 0, whose result would be minus infinity. A
    // magnitude of 1 gives 0 dB and 10 gives 20 dB.
    return juce::jlimit (-1024.0f, 1024.0f, 20.0f * std::log10 (std::max (m, 1.0e-40f)));
}

// Mixes one float into the hash by its bit pattern, so even the smallest change of a value counts.
// The result depends on the order of the calls.
uint64_t combineHash (uint64_t h, float v)
{
    // memcpy reads the float's bits without breaking the aliasing rules, as a pointer cast would.
    uint32_t bits = 0;
    std::memcpy (&bits, &v, sizeof bits);
    return h ^ ((h << 6) + (h >> 2) + (uint64_t) (uint32_t) (bits + 0x9E3779B9u));
}

/** What a band randomisation or reset writes, in the order the values are drawn. */
struct BandValue
{
    const char* suffix;
    // True for the same three suffixes that modulatedSuffixes lists. The two tables have to agree,
    // or a band's modulation would be randomised but not moved or cleared with it.
    bool modulated;
    // Draws a value in the parameter's real units, not normalised to 0..1. The lambdas in the
    // table capture nothing, which is what lets them convert to this plain function pointer.
    float (*random) (juce::Random&);
    float reset;
};

// Frequency is drawn evenly along the log axis: a draw of 0.5 gives 10^2.80103, about 632 Hz. Gain
// is a fraction of Strength from -1 to 1, not a dB value.
const BandValue bandValues[] = {
    { "Freq", true, [] (juce::Random& r) { return std::pow (10.0f, 3.0f * r.nextFloat() + log10Of20); }, 1000.0f },
    { "Q", true, [] (juce::Random& r) { return 0.1f + 0.9f * r.nextFloat(); }, 0.5f },
    { "Gain", true, [] (juce::Random& r) { return 2.0f * r.nextFloat() - 1.0f; }, 0.0f },
    { "Type", false,
      [] (juce::Random& r) {
          // One draw picks the type: 60 % Peak, 15 % low shelf, 15 % high shelf. The remaining 10
          // % take a second draw, an even choice among the type numbers 0 to 11.
          const float u = r.nextFloat();
          if (u < 0.6f)
              return (float) qs::dsp::ParametricEQ::Peak;
          if (u < 0.75f)
              return (float) qs::dsp::ParametricEQ::LowShelf;
          if (u < 0.9f)
              return (float) qs::dsp::ParametricEQ::HighShelf;
          return (float) r.nextInt (12);
      },
      (float) qs::dsp::ParametricEQ::Peak },
};

/** The parameters a band's modulation lives on. */
constexpr const char* modulatedSuffixes[] = { "Freq", "Q", "Gain" };

/** The user's Strength (dB) at or below which no pointer height means a band gain. */
constexpr float noGainScaleDb = 0.01f;
} // namespace

// Builds the controls that need no EQ. The parameters, the EQ and the modulation come later
// through setParametricEQ, setRandomizationSystem and setModulationManager, so the callbacks set
// here have to cope with a null EQ.
ParametricEQComponent::ParametricEQComponent (qsCustomLookAndFeel& lf) : EffectPanel (lf, { "parametric EQ", "curveeq", {}, false })
{
    // The selector around this panel draws the frame, owns the on/off toggle and shows the meters.
    group.setVisible (false);
    removeChildComponent (&enableToggle);

    const ScaledLength top { 40 }, size { K };
    // Registered in this order: Output, Q, Strength. Output's x is measured from the right edge
    // (layoutExtras).
    buildControls ({
        knobRow (outputSlider, "Output", "Output", " dB", { {}, top, size, size }, "Output gain"),
        knobRow (qSlider, "GlobalQ", "Q", {}, { { K, 5, 5 }, top, size, size }, "Global Q multiplier (affects all bands)"),
        knobRow (strengthSlider, "GlobalGain", "Strength", " dB", { { 5 }, top, size, size },
                 "Global gain range (max effect of per-node gain)"),
    });
    inputMeter.setVisible (false);
    outputMeter.setVisible (false);
    removeChildComponent (&inputMeter);
    removeChildComponent (&outputMeter);

    outputSlider.setNumDecimalPlacesToDisplay (1);
    strengthSlider.setNumDecimalPlacesToDisplay (1);
    strengthSlider.setRange (0.0, 48.0, 0.1);
    qSlider.setNumDecimalPlacesToDisplay (2);
    qSlider.setRange (0.1, 18.0, 0.01);
    // Puts 1.0 at the middle of the knob's travel although the range runs to 18. The skew is
    // worked out from the range, so this follows setRange.
    qSlider.setSkewFactorFromMidPoint (1.0);
    for (auto* knob : { &strengthSlider, &qSlider })
        knob->onValueChange = [this] {
            // Only marks the range as stale. The next paint outside a drag works it out once,
            // however many value changes came before it.
            needsRangeUpdate = true;
            repaintGraph();
        };

    const auto& modes = qs::core::ParameterDefinitions::fftModeNames();
    // Ids start at 1 because JUCE keeps 0 for no selection. drawFFTSpectrum relies on this order
    // of ids, and the items have to be there before setParametricEQ attaches the combo to its
    // parameter.
    for (int i = 0; i < modes.size(); ++i)
        fftModeCombo.addItem (modes[i], i + 1);
    fftModeCombo.setSelectedId (1, juce::dontSendNotification);
    fftModeCombo.defaultItemId = 1;
    fftModeCombo.setTooltip ("Spectrum analyzer: Off/Pre-EQ/Post-EQ/Both");
    addAndMakeVisible (fftModeCombo);

    bandSelector.setTooltip ("Select a band to edit (double-click graph to add, select + delete to remove)");
    bandSelector.onChange = [this] {
        // Both "--" (1000) and an empty selection (0) fall outside 1..999 and become -1, which
        // deselects. Id 3 selects band index 2.
        const int id = bandSelector.getSelectedId();
        selectBand (id >= 1 && id <= 999 ? id - 1 : -1);
    };
    addAndMakeVisible (bandSelector);

    deleteButton.setButtonText ("x");
    deleteButton.setTooltip ("Delete selected band");
    deleteButton.onClick = [this] { deleteSelectedBand(); };
    addAndMakeVisible (deleteButton);

    penCursor = qs::CursorFactory::penCursor();

    // Spaces the frequencies by a constant ratio, so the curve's points lie at even distances on
    // the log axis. The first is 20 Hz and the last 20 * 1000 = 20000 Hz.
    for (int k = 0; k < responsePoints; ++k)
        responseFrequencies[(size_t) k] = 20.0f * std::pow (1000.0f, (float) k / (float) (responsePoints - 1));

    host = std::make_unique<qs::qsExpandablePanelHost> (*this, lookAndFeel, qs::qsExpandablePanelHost::Placement::Below);
    // A click outside the panel and its editor closed the editor: nothing stays selected.
    host->onOutsideClickDismiss = [this] {
        // Cleared before updateSelectedBandControls runs, which then finds no valid band and hides
        // the editor. The combo is set without a notification so that its onChange does not start
        // a second selection.
        selectedBand = -1;
        if (parametricEQ != nullptr)
        {
            updateSelectedBandControls();
            bandSelector.setSelectedId (noItem, juce::dontSendNotification);
            repaintGraph();
        }
        else
        {
            host->hidePanel();
            updateBandSelectorCombo();
        }
    };
}

ParametricEQComponent::~ParametricEQComponent()
{
    nodePress.goneAway();
    releaseControls();
    // The attachment listens to the combo and the parameter, so it goes before the members are
    // destroyed.
    fftModeAttachment.reset();
}

//==============================================================================
void ParametricEQComponent::setParametricEQ (qs::dsp::ParametricEQ* eq, juce::AudioProcessorValueTreeState& tree,
                                             const juce::String& parameterPrefix, const juce::String& selectorPrefix)
{
    // Binds the panel to an EQ and its parameters, and may be called again for another EQ or with
    // null. With null the crossfade link stays empty, the selector is left without items and just
    // the grid is drawn.
    parametricEQ = eq;
    EffectLink link;
    if (eq != nullptr)
        link.transitionRequested = &eq->crossfade.transitionRequested;
    // The strip's actions run inside the EQ's crossfade from here on.
    bindEffect (link, tree, parameterPrefix);
    strip.setTags ({ effectTag() });
    updateBandSelectorCombo();

    // The analyser mode is looked up under the selector's prefix where there is one, and otherwise
    // under the effect's own.
    fftModeID = (selectorPrefix.isNotEmpty() ? selectorPrefix : parameterPrefix) + "FFTMode";
    // The old attachment goes first, so that two never drive the combo at once. If the new id has
    // no parameter, the combo stays unattached.
    fftModeAttachment.reset();
    if (tree.getParameter (fftModeID) != nullptr)
        fftModeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (tree, fftModeID, fftModeCombo);
    needsRangeUpdate = true;
}

// Places what the control table does not, then works out graphBounds, which painting, hit tests
// and new bands share. Changing the graph's geometry here moves all of them together.
void ParametricEQComponent::layoutExtras()
{
    auto i = [this] (float v) { return lookAndFeel.scaled (v); };
    const int k = i (lookAndFeel.knobSize), m = i (5), t = i (40), w = getWidth();

    strip.setBounds (i (4) + i (30), i (4), strip.getIdealWidth(), strip.getIdealHeight());

    // The widgets outside the control table; a negative x is measured from the right edge.
    struct Place
    {
        juce::Component* widget;
        ScaledLength x, y, width, height;
        // With this set, x is the distance from the panel's right edge to the widget's left edge,
        // so it has to include the widget's own width.
        bool fromRight;
    };
    const Place places[] = {
        { &outputSlider, { K, 5 }, { 40 }, { K }, { K }, true },
        { &bandSelector, { 5 }, { 40, K }, { 80 }, { C }, false },
        { &deleteButton, { 5, 80, 5 }, { 40, K }, { C }, { C }, false },
        { &fftModeCombo, { 70, 5 }, { 40, K }, { 70 }, { C }, true },
    };
    for (const auto& p : places)
    {
        const int x = p.x.at (lookAndFeel);
        p.widget->setBounds (p.fromRight ? w - x : x, p.y.at (lookAndFeel), p.width.at (lookAndFeel), p.height.at (lookAndFeel));
    }

    // Room for two knobs with their margins, then 28 units for the dB labels. drawGrid and
    // getGraphWithLabelsArea use the same 28, so the three change together.
    const int x0 = 2 * m + 2 * k + i (28);
    // In a panel too narrow for the knobs the width comes out at 0 or less. paintOverChildren and
    // getGraphWithLabelsArea test for that.
    graphBounds = { x0, t, w - k - m - x0 - 2 * m, i (100) - i (14) };
}

//==============================================================================
int ParametricEQComponent::bandsInUse() const
{
    if (parametricEQ == nullptr)
        return 0;
    // The parameter is asked before the EQ, so a count just written is seen at once:
    // mouseDoubleClick writes NumBands and then selects the new band, which selectBand would
    // refuse under the old count. The limit keeps a stray value from indexing past the EQ's bands.
    if (apvts != nullptr)
        if (auto* count = apvts->getRawParameterValue (idPrefix + "NumBands"))
            return juce::jlimit (0, qs::dsp::ParametricEQ::maxBands, (int) count->load (std::memory_order_relaxed));
    return parametricEQ->getNumBands();
}

qs::modulation::qsModulationEngine* ParametricEQComponent::engine() const
{
    // Null means that no modulation is applied: a ScopedEngine given null makes the EQ read its
    // plain values.
    return modulationManager != nullptr ? &modulationManager->getEngine() : nullptr;
}

void ParametricEQComponent::repaintGraph()
{
    repaint (getGraphWithLabelsArea());
}

// The graph plus its labels: 28 units on the left for the dB labels, 10 on the top and right, and
// 24 below for the frequencies. That gives the 38 added to the width and the 34 added to the
// height.
juce::Rectangle<int> ParametricEQComponent::getGraphWithLabelsArea() const
{
    if (graphBounds.getWidth() <= 0 || graphBounds.getHeight() <= 0)
        return graphBounds;
    auto i = [this] (float v) { return lookAndFeel.scaled (v); };
    return { graphBounds.getX() - i (28), graphBounds.getY() - i (10), graphBounds.getWidth() + i (38), graphBounds.getHeight() + i (34) };
}

int ParametricEQComponent::nodeRadius() const
{
    return (int) (8.0f * lookAndFeel.uiScale);
}

// Maps 20 Hz to 20 kHz onto the width by logarithm, with frequencies outside clamped to the edges.
// In a graph 300 pixels wide, 200 Hz lies (2.30103 - 1.30103) / 3 of the way, 100 pixels from the
// left.
float ParametricEQComponent::frequencyToX (float hz, juce::Rectangle<int> r) const
{
    return (float) r.getX() + (float) r.getWidth() * (std::log10 (juce::jlimit (20.0f, 20000.0f, hz)) - log10Of20) / 3.0f;
}

// The inverse of frequencyToX. A point left of the graph gives 20 Hz and one right of it 20 kHz,
// so a drag past the edge stops at the end of the axis.
float ParametricEQComponent::xToFrequency (float x, juce::Rectangle<int> r) const
{
    const float t = (x - (float) r.getX()) / (float) r.getWidth();
    return t < 0.0f ? 20.0f : std::pow (10.0f, std::min (t, 1.0f) * 3.0f + log10Of20);
}

// 0 dB is the middle and ±rangeDb are the edges. With a range of 12 and a height of 100, +6 dB
// lies (6 + 12) / 24 = 75 pixels above the bottom. Nothing is clamped, so a larger gain lands
// outside the graph.
float ParametricEQComponent::gainToY (float dB, juce::Rectangle<int> r, float rangeDb) const
{
    return (float) r.getY() + (float) r.getHeight() - (dB + rangeDb) / (2.0f * rangeDb) * (float) r.getHeight();
}

// The inverse of gainToY, also unclamped. Its callers limit the result after dividing by Strength.
float ParametricEQComponent::yToGain (float y, juce::Rectangle<int> r, float rangeDb) const
{
    return ((float) r.getY() + (float) r.getHeight() - y) / (float) r.getHeight() * 2.0f * rangeDb - rangeDb;
}

float ParametricEQComponent::frequencyAt (float x) const
{
    return xToFrequency (x, graphBounds);
}

// Turns a height into a band's gain value, a fraction of Strength from -1 to 1. With Strength at
// 12 dB a pointer at +6 dB gives 0.5 and one at +24 dB is limited to 1. With Strength at or near 0
// the division has no meaning, so there is no value.
std::optional<float> ParametricEQComponent::gainValueAt (float y, float rangeDb) const
{
    const float strength = ownValue ("GlobalGain");
    if (strength <= noGainScaleDb)
        return std::nullopt;
    return juce::jlimit (-1.0f, 1.0f, yToGain (y, graphBounds, rangeDb) / strength);
}

// Reads the parameter as the user set it, in real units and without modulation. A missing
// parameter reads as 0, which gainValueAt then treats as a Strength with no scale.
float ParametricEQComponent::ownValue (const juce::String& suffix) const
{
    if (apvts != nullptr)
        if (auto* raw = apvts->getRawParameterValue (idPrefix + suffix))
            return raw->load (std::memory_order_relaxed);
    return 0.0f;
}

//==============================================================================
uint64_t ParametricEQComponent::computeStateHash() const
{
    // Fingerprints what shapes the curve: the globals, the band count and the values of each
    // active band. Values are read with modulation, so moving modulation changes the hash and
    // keeps the graph animated. Inactive bands stay out, as they are not drawn.
    auto* eq = parametricEQ;
    if (eq == nullptr)
        return 0;

    qs::dsp::ModulatedParam::ScopedEngine scope (engine());
    uint64_t bits = 0;
    const float globalGain = eq->getGlobalGain();
    uint32_t g = 0;
    std::memcpy (&g, &globalGain, sizeof g);
    bits = (uint32_t) (g + 0x9E3779B9u);
    bits = combineHash (bits, eq->getGlobalQ());
    const int n = eq->getNumBands();
    bits = combineHash (bits, (float) n);
    for (int b = 0; b < n; ++b)
        if (eq->getBandActive (b))
        {
            bits = combineHash (bits, eq->getBandFrequency (b));
            bits = combineHash (bits, eq->getBandGain (b));
            bits = combineHash (bits, eq->getBandQ (b));
            bits = combineHash (bits, (float) eq->getBandType (b));
        }
    return bits;
}

float ParametricEQComponent::calculateDisplayRange() const
{
    return displayRangeWith (engine());
}

// The range without modulation. Drags and new bands use it, so that the dB a pixel stands for does
// not depend on what the modulation is doing.
float ParametricEQComponent::ownDisplayRange() const
{
    return displayRangeWith (nullptr);
}

// Finds the largest boost or cut, at the bands and along the whole curve, and snaps it to a
// display step. With no EQ or no bands it is 48 dB.
float ParametricEQComponent::displayRangeWith (qs::modulation::qsModulationEngine* modulation) const
{
    auto* eq = parametricEQ;
    if (eq == nullptr || bandsInUse() == 0)
        return 48.0f;

    // Without an engine on this thread the EQ reads its records without modulation.
    qs::dsp::ModulatedParam::ScopedEngine scope (modulation);
    // Both start at 0, so a curve lying wholly above or below 0 dB still gives a range around it.
    float highest = 0.0f, lowest = 0.0f;
    auto take = [&] (float dB) {
        highest = std::max (highest, dB);
        lowest = std::min (lowest, dB);
    };

    const int n = bandsInUse();
    for (int b = 0; b < n; ++b)
        if (eq->getBandActive (b))
        {
            // A narrow peak can fall between two of the sampled frequencies, so the response is
            // also taken at each band's own frequency. The band's gain counts as well, as its node
            // is drawn at that height and not on the curve.
            const float f = eq->getBandFrequency (b);
            float m = 1.0f;
            eq->getMagnitudeForFrequencyArray (&f, &m, 1);
            take (magnitudeDb (m));
            take (juce::jlimit (-1024.0f, 1024.0f, eq->getBandEffectiveGain (b)));
        }

    std::array<float, responsePoints> magnitudes {};
    eq->getMagnitudeForFrequencyArray (responseFrequencies.data(), magnitudes.data(), responsePoints);
    for (float m : magnitudes)
        take (magnitudeDb (m));

    // The graph is symmetric around 0, so the larger side decides: +7 and -13 dB give 13, which
    // snaps to 24.
    return snapRange (std::max (std::abs (highest), std::abs (lowest)));
}

// Each step belongs to the entry of rangeSteps at the same index, so the two tables change
// together. Up to 384 dB the range is a whole multiple of its step, which puts a line exactly on
// 0: a range of 12 gives lines at -12, -9 and so on up to 12.
float ParametricEQComponent::gridStepFor (float rangeDb)
{
    constexpr float steps[] = { 2.0f, 3.0f, 6.0f, 12.0f, 24.0f, 48.0f, 96.0f };
    for (size_t i = 0; i < std::size (steps); ++i)
        if (rangeDb <= rangeSteps[i])
            return steps[i];
    return 192.0f;
}

//==============================================================================
void ParametricEQComponent::updateMeterTimer()
{
    // Runs the timer while the panel shows and has an EQ, and stops it otherwise. The test for a
    // running timer matters because starting it again would reset its countdown.
    if (isShowing() && parametricEQ != nullptr)
    {
        if (! isTimerRunning())
            startTimerHz (30);
        return;
    }
    stopTimer();
}

void ParametricEQComponent::timerCallback()
{
    // A page hidden above the panel stops the timer here too, should no one have said so.
    if (! isShowing())
    {
        stopTimer();
        return;
    }
    refresh();
}

// One tick of the display. With the analyser on it repaints every time; in the first tick after it
// goes off it repaints once more, to remove the spectrum; after that it repaints when the hash has
// changed.
void ParametricEQComponent::refresh()
{
    auto hashStep = [this] {
        // Besides reporting a change, this stores the new hash and marks the range as stale. It
        // therefore runs in the spectrum branches too, where its result is not needed.
        const auto h = computeStateHash();
        if (h == lastStateHash)
            return false;
        lastStateHash = h;
        needsRangeUpdate = true;
        // The count changed by automation, a preset or a slot switch: the selector follows.
        if (bandSelector.getNumItems() != bandsInUse() + 1)
            updateBandSelectorCombo();
        return true;
    };

    auto* eq = parametricEQ;
    if (eq != nullptr && eq->isFFTEnabled())
    {
        // exchange reads and clears the flag in one step. A frame announced after that sets it
        // again and is picked up in the next tick, where a separate read and clear could lose it.
        if (eq->analyser.newFrameDataPre.exchange (false))
            eq->getFFTData (fftData);
        if (eq->analyser.newFrameDataPost.exchange (false))
            eq->getFFTDataPost (fftDataPost);
        hasSpectrumData = true;
        hashStep();
        repaintGraph();
    }
    else if (hasSpectrumData)
    {
        fftData.fill (0.0f);
        fftDataPost.fill (0.0f);
        // Clearing this makes the branch run once each time the analyser goes off.
        hasSpectrumData = false;
        hashStep();
        repaintGraph();
    }
    else if (hashStep())
    {
        repaintGraph();
    }
}

//==============================================================================
void ParametricEQComponent::paintOverChildren (juce::Graphics& g)
{
    if (graphBounds.getWidth() <= 0 || graphBounds.getHeight() <= 0)
        return;

    // Stays in force for the whole paint. drawFrequencyResponse sets no engine of its own and
    // relies on this one to show the curve as it plays.
    qs::dsp::ModulatedParam::ScopedEngine scope (engine());
    g.setColour (lookAndFeel.graphBackgroundColour);
    g.fillRect (graphBounds);

    if (isDragging)
    {
        // During a drag the scale stays as it was at the press, even where needsRangeUpdate is
        // set. The flag waits until the drag is over.
        if (dragRangeDb > 0.0f)
            displayRangeDb = dragRangeDb;
    }
    else if (parametricEQ != nullptr && needsRangeUpdate)
    {
        displayRangeDb = calculateDisplayRange();
        needsRangeUpdate = false;
    }

    drawGrid (g, graphBounds);
    if (parametricEQ == nullptr)
        return;
    // Id 1 is Off and 0 is no selection. The spectrum is drawn before the curve and the nodes, so
    // it lies behind them.
    if (fftModeCombo.getSelectedId() > 1)
        drawFFTSpectrum (g, graphBounds);
    drawFrequencyResponse (g, graphBounds);
    drawBandNodes (g, graphBounds);
}

void ParametricEQComponent::drawGrid (juce::Graphics& g, juce::Rectangle<int> area)
{
    const float range = displayRangeDb;
    const auto grid = lookAndFeel.graphGridColour;
    const float alpha = lookAndFeel.graphGridAlpha;
    const float left = (float) area.getX(), right = (float) area.getRight();

    g.setColour (grid.withAlpha (alpha));
    constexpr float gridFrequencies[] = { 100.0f, 500.0f, 1000.0f, 5000.0f, 10000.0f };
    for (float f : gridFrequencies)
    {
        // Cut to whole pixels, so that the lines sit on the pixel grid.
        const float x = (float) (int) frequencyToX (f, area);
        g.drawLine (x, (float) area.getY(), x, (float) area.getBottom());
    }

    const float step = gridStepFor (range);
    for (float v = -range; v <= range; v += step)
    {
        const float y = (float) (int) gainToY (v, area, range);
        // The line at 0 dB is drawn at full strength. The tolerance covers rounding from adding up
        // the steps.
        g.setColour (std::abs (v) < 0.1f ? grid : grid.withAlpha (alpha));
        g.drawLine (left, y, right, y);
    }

    // The labels follow the UI scale as the rest of the panel's text does: frequencies under the
    // graph, the range at its top and bottom edges and 0 in the margin to its left.
    auto i = [this] (float v) { return lookAndFeel.scaled (v); };
    const float s = lookAndFeel.uiScale;
    g.setColour (lookAndFeel.textColour);
    g.setFont (lookAndFeel.getCustomFont (10.0f * s));
    // Paired by index with gridFrequencies, so a new grid line needs its label here.
    constexpr const char* frequencyLabels[] = { "100", "500", "1k", "5k", "10k" };
    for (size_t k = 0; k < std::size (gridFrequencies); ++k)
        g.drawText (frequencyLabels[k], (int) frequencyToX (gridFrequencies[k], area) - i (18), area.getBottom(), i (36), i (12),
                    juce::Justification::centred, false);

    const int marginX = area.getX() - i (28), marginWidth = i (26), edgeHeight = i (14);
    g.setFont (lookAndFeel.getCustomFont (11.0f * s));
    g.drawText ("+" + juce::String ((int) range), marginX, area.getY(), marginWidth, edgeHeight, juce::Justification::centredRight, false);
    g.drawText ("-" + juce::String ((int) range), marginX, area.getBottom() - edgeHeight, marginWidth, edgeHeight,
                juce::Justification::centredRight, false);
    g.setFont (lookAndFeel.getCustomFont (10.0f * s));
    g.drawText ("0", marginX, (int) gainToY (0.0f, area, range) - i (6), marginWidth, i (12), juce::Justification::centredRight, false);
}

// Draws the spectra on their own fixed scale of -80 to 0 dB over the graph's height, whatever
// range the response uses. paintOverChildren has already checked that there is an EQ.
void ParametricEQComponent::drawFFTSpectrum (juce::Graphics& g, juce::Rectangle<int> area)
{
    const int mode = fftModeCombo.getSelectedId();
    // The width of one bin for a transform of 2048 samples. At 48 kHz it is 23.4375 Hz, so bin 1
    // is the first one drawn and bin 853, at about 19992 Hz, the last.
    const double binHz = parametricEQ->getSampleRate() / 2048.0;
    const float bottom = (float) area.getBottom(), height = (float) area.getHeight();

    auto drawOne = [&] (const qs::dsp::EQSpectrumAnalyser::Spectrum& bins, juce::Colour colour) {
        juce::Path path;
        path.preallocateSpace (3 * 1030);
        // The path starts and ends on the bottom edge, so that closing it gives an area that can
        // be filled.
        path.startNewSubPath ((float) area.getX(), bottom);
        for (size_t k = 1; k < bins.size(); ++k)
        {
            const float f = (float) ((double) k * binHz);
            if (f < 20.0f || f > 20000.0f)
                continue;
            const float dB = bins[k];
            // A bin at -20 dB reaches (-20 + 80) / 80 = 75 % of the height. Bins above 0 dB stop
            // at the top edge, and those below -80 stay on the bottom.
            const float y = dB < -80.0f ? bottom : bottom - (std::min (dB, 0.0f) + 80.0f) / 80.0f * height;
            path.lineTo (frequencyToX (f, area), y);
        }
        path.lineTo ((float) area.getRight(), bottom);
        path.closeSubPath();
        g.setColour (colour.withAlpha (0.15f));
        g.fillPath (path);
        g.setColour (colour.withAlpha (0.5f));
        g.strokePath (path, juce::PathStrokeType (1.0f));
    };

    // Ids: 2 "Pre", 3 "Post", 4 "Both".
    if (mode == 2 || mode == 4)
        drawOne (fftData, lookAndFeel.visualizerLeftColour);
    if (mode == 3 || mode == 4)
        drawOne (fftDataPost, lookAndFeel.visualizerRightColour);
}

void ParametricEQComponent::drawFrequencyResponse (juce::Graphics& g, juce::Rectangle<int> area)
{
    if (bandsInUse() <= 0)
        return;

    // Filled again at each paint, at the same frequencies displayRangeWith samples, so the range
    // covers the points drawn here.
    parametricEQ->getMagnitudeForFrequencyArray (responseFrequencies.data(), responseMagnitudes.data(), responsePoints);
    juce::Path path;
    path.preallocateSpace (3 * responsePoints + 3);
    for (int k = 0; k < responsePoints; ++k)
    {
        const float x = frequencyToX (responseFrequencies[(size_t) k], area);
        const float y = gainToY (magnitudeDb (responseMagnitudes[(size_t) k]), area, displayRangeDb);
        if (k == 0)
            path.startNewSubPath (x, y);
        else
            path.lineTo (x, y);
    }
    g.setColour (lookAndFeel.graphLineColour);
    g.strokePath (path, juce::PathStrokeType (2.0f));
}

// Draws a numbered disc for each active band, with a halo of one and a half times its radius when
// it is hovered or dragged. Numbers start at 1, as in the selector, while indices start at 0.
void ParametricEQComponent::drawBandNodes (juce::Graphics& g, juce::Rectangle<int> area)
{
    auto* eq = parametricEQ;
    const int n = bandsInUse();
    if (n <= 0)
        return;

    const int r = nodeRadius();
    const float rf = (float) r;
    g.setFont (lookAndFeel.getCustomFont (10.0f * lookAndFeel.uiScale));
    for (int j = 0; j < n; ++j)
    {
        if (! eq->getBandActive (j))
            continue;
        const auto node = nodePosition (j, area);
        const float x = node.x, y = node.y;
        const auto c = j == selectedBand ? lookAndFeel.fillColour : lookAndFeel.randomizableColour;
        if (j == draggedBand || j == hoveredBand)
        {
            g.setColour (c.withAlpha (0.3f));
            g.fillEllipse (x - 1.5f * rf, y - 1.5f * rf, 3.0f * rf, 3.0f * rf);
        }
        g.setColour (c);
        g.fillEllipse (x - rf, y - rf, 2.0f * rf, 2.0f * rf);
        g.setColour (c.brighter (0.3f));
        g.drawEllipse (x - rf, y - rf, 2.0f * rf, 2.0f * rf, 1.5f);
        g.setColour (juce::Colours::white);
        g.drawText (juce::String (j + 1), (int) x - r, (int) y - r, 2 * r, 2 * r, juce::Justification::centred, true);
    }
}

//==============================================================================
juce::Point<float> ParametricEQComponent::nodePosition (int band, juce::Rectangle<int> area) const
{
    if (parametricEQ == nullptr)
        return {};
    // Mouse handlers call this outside a paint, so it sets the engine itself. A node is then found
    // where it is drawn.
    qs::dsp::ModulatedParam::ScopedEngine scope (engine());
    // A gain past the range the graph was painted at (modulation carries it on between two paints,
    // or past the range a drag keeps) is drawn on the graph's edge, where a press finds it.
    const float y = gainToY (parametricEQ->getBandEffectiveGain (band), area, displayRangeDb);
    return { frequencyToX (parametricEQ->getBandFrequency (band), area), juce::jlimit ((float) area.getY(), (float) area.getBottom(), y) };
}

// Returns the first active band whose centre lies within two node radii of the point, or -1. The
// reach is wider than the disc, which makes small nodes easier to hit. Where nodes overlap, the
// lowest index is taken.
int ParametricEQComponent::getBandAtPosition (juce::Point<int> p) const
{
    auto* eq = parametricEQ;
    if (eq == nullptr)
        return -1;
    const int reach = 2 * nodeRadius();
    // A node on the graph's edge can be pressed from just outside, so the quick test is widened by
    // the same reach.
    if (! graphBounds.expanded (reach).contains (p))
        return -1;

    qs::dsp::ModulatedParam::ScopedEngine scope (engine());
    const int n = bandsInUse();
    for (int b = 0; b < n; ++b)
    {
        if (! eq->getBandActive (b))
            continue;
        if (nodePosition (b, graphBounds).getDistanceFrom (p.toFloat()) <= (float) reach)
            return b;
    }
    return -1;
}

void ParametricEQComponent::mouseMove (const juce::MouseEvent& e)
{
    const auto pos = e.getPosition();
    const int b = getBandAtPosition (pos);
    // Repaints when the pointer enters or leaves a node, not at each movement.
    if (b != hoveredBand)
    {
        hoveredBand = b;
        repaintGraph();
    }
    setMouseCursor (b >= 0                        ? juce::MouseCursor (juce::MouseCursor::PointingHandCursor)
                    : graphBounds.contains (pos) ? penCursor
                                                  : juce::MouseCursor (juce::MouseCursor::NormalCursor));
}

// Starts a drag when the press is on a node, and selects that band. draggedBand is set first
// because the values taken at the press and the gestures build their parameter ids from it.
void ParametricEQComponent::mouseDown (const juce::MouseEvent& e)
{
    draggedBand = getBandAtPosition (e.getPosition());
    if (draggedBand < 0)
        return;
    selectBand (draggedBand);
    isDragging = true;
    // The drag's scale is the range the user's own values need, whatever modulation plays at the
    // press: the graph shows the drag at it, so a pixel means the same dB however the modulation
    // stands.
    dragRangeDb = ownDisplayRange();
    // Set here and not left to the next paint, as hit tests use displayRangeDb to place the nodes
    // and may run before it.
    displayRangeDb = dragRangeDb;
    // The drag moves the user's own values by the pointer's movement from the press, wherever on
    // the node (or on what modulation makes of it) the press landed: a press that does not move
    // changes nothing, a level drag keeps the gain and an upright one the frequency.
    auto take = [this] (const char* suffix) {
        // Keeps the value both normalised and in real units: the first to restore it exactly, the
        // second to calculate with. A missing parameter leaves the defaults.
        GrabbedValue v;
        if (auto* p = apvts != nullptr ? apvts->getParameter (idPrefix + suffix + juce::String (draggedBand)) : nullptr)
            v = { p->getValue(), p->convertFrom0to1 (p->getValue()) };
        return v;
    };
    grab = { e.position, graphBounds, take ("Freq"), take ("Gain"), ownValue ("GlobalGain") };
    // The drag is one gesture on the band's frequency and gain: one undo step, and a host's
    // touch of both.
    nodePress.pressBegins();
    dragGesture (true);
}

// Each event works from the values and the graph area stored at the press, not from the last
// event. Rounding and clamping therefore do not add up, and moving the pointer back brings the
// values back.
void ParametricEQComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (! isDragging || draggedBand < 0 || parametricEQ == nullptr || grab.area.isEmpty())
        return;

    // The user's own values move on the graph, as the press found it and at the drag's scale, as
    // far as the pointer has moved; with no scale for a gain (Strength at or near 0) the user's
    // gain stays as it is.
    const auto moved = e.position - grab.pointer;
    writeDragged ("Freq", grab.frequency, moved.x, xToFrequency (frequencyToX (grab.frequency.value, grab.area) + moved.x, grab.area));
    if (grab.strength > noGainScaleDb)
    {
        // Finds the height of the user's gain, shifts it and converts back. With gain 0.5,
        // Strength 12, range 12 and a height of 100, the node starts at 6 dB; moving 25 pixels
        // down lands on 0 dB, so the gain becomes 0.
        const float y = gainToY (grab.gain.value * grab.strength, grab.area, dragRangeDb) + moved.y;
        writeDragged ("Gain", grab.gain, moved.y, juce::jlimit (-1.0f, 1.0f, yToGain (y, grab.area, dragRangeDb) / grab.strength));
    }
    needsRangeUpdate = true;
    repaintGraph();
}

// Converting to real units and back may not return exactly the same number, so an axis that has
// not moved gets the stored normalised value.
void ParametricEQComponent::writeDragged (const char* suffix, const GrabbedValue& atPress, float moved, float value)
{
    if (apvts == nullptr)
        return;
    // Level with the press on this axis: the value the press found, exactly.
    if (auto* p = apvts->getParameter (idPrefix + suffix + juce::String (draggedBand)))
        p->setValueNotifyingHost (moved == 0.0f ? atPress.normalised : p->convertTo0to1 (value));
}

void ParametricEQComponent::mouseUp (const juce::MouseEvent&)
{
    nodePress.pressEnds();
    endNodeDrag();
}

// Ends the gestures before draggedBand is cleared, since dragGesture finds the parameters through
// it. After a press that hit no node there is no gesture to end, and the fields are just reset.
void ParametricEQComponent::endNodeDrag()
{
    if (isDragging)
    {
        dragGesture (false);
        // The drag showed the user's own range: the graph shows what plays again.
        needsRangeUpdate = true;
        repaintGraph();
    }
    isDragging = false;
    draggedBand = -1;
    dragRangeDb = 0.0f;
    grab = {};
}

void ParametricEQComponent::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // During a node's drag the notch is the dragged band's, wherever the pointer stands.
    const int b = isDragging ? draggedBand : getBandAtPosition (e.getPosition());
    if (b < 0)
    {
        // Not over a node: the page around may scroll.
        EffectPanel::mouseWheelMove (e, wheel);
        return;
    }
    auto* parameter = apvts != nullptr ? apvts->getParameter (idPrefix + "Q" + juce::String (b)) : nullptr;
    if (parameter == nullptr)
        return;

    // A notch is a gesture the host hears, as a knob's is: one of its own, or, during a drag, part
    // of the drag's, begun at its first notch and ended with it.
    const bool ownGesture = ! isDragging;
    // exchange returns the old flag and sets it, so the first notch of a drag begins the gesture
    // and later ones do not begin it again. Outside a drag the test ends early and the flag is
    // left alone. dragGesture ends the gesture and clears the flag.
    if (ownGesture || ! std::exchange (dragHoldsQ, true))
        parameter->beginChangeGesture();
    // The notch moves the user's own Q; modulation only offsets what plays from it.
    const float q = ownValue ("Q" + juce::String (b));
    // A full unit of deltaY moves Q by 0.05, for example from 0.5 to 0.55, within the limits 0.1
    // to 1.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (juce::jlimit (0.1f, 1.0f, q + 0.05f * wheel.deltaY)));
    if (ownGesture)
        parameter->endChangeGesture();
    // The range is not marked as stale here. The new Q changes the state hash, and the next
    // refresh does it.
    repaintGraph();
}

// Adds a band on an empty spot of the graph, or deletes the band under the pointer. With all bands
// in use, a double-click on an empty spot does nothing.
void ParametricEQComponent::mouseDoubleClick (const juce::MouseEvent& e)
{
    auto* eq = parametricEQ;
    if (eq == nullptr || apvts == nullptr)
        return;

    // Lives to the end of the function, so the writes below belong to one action of the user.
    const qs::core::UserEditRecorder::UserAction oneAction;
    const auto pos = e.getPosition();
    const int b = getBandAtPosition (pos);
    const int n = bandsInUse();
    if (b < 0 && graphBounds.contains (pos) && n < qs::dsp::ParametricEQ::maxBands)
    {
        // n is the count and so the index of the first unused band. Its values are written before
        // NumBands goes up, so the band does not appear with what was left in its slot.
        updateBandParameter (n, "Freq", frequencyAt (e.position.x));
        // At the user's own scale; a new band starts flat where there is none.
        updateBandParameter (n, "Gain", gainValueAt (e.position.y, ownDisplayRange()).value_or (0.0f));
        updateBandParameter (n, "Q", 0.5f);
        updateBandParameter (n, "Type", (float) qs::dsp::ParametricEQ::Peak);
        // A band left inactive by automation or a preset would stay invisible and out of reach.
        updateBandParameter (n, "Active", 1.0f);
        if (auto* count = apvts->getParameter (idPrefix + "NumBands"))
            count->setValueNotifyingHost (count->convertTo0to1 ((float) (n + 1)));
        // The selector needs its entry for the new band before selectBand can choose it.
        updateBandSelectorCombo();
        selectBand (n);
    }
    else if (b >= 0 && n > 0)
    {
        deleteBand (b);
    }
    repaintGraph();
}

// Begins or ends the gestures of the dragged band. Hosts expect each begin to be matched by an
// end, so draggedBand has to stay the same between the two calls.
void ParametricEQComponent::dragGesture (bool begins)
{
    if (apvts == nullptr || draggedBand < 0)
        return;
    auto gesture = [this, begins] (const char* suffix) {
        if (auto* p = apvts->getParameter (idPrefix + suffix + juce::String (draggedBand)))
        {
            if (begins)
                p->beginChangeGesture();
            else
                p->endChangeGesture();
        }
    };
    gesture ("Freq");
    gesture ("Gain");
    // The Q's only where a notch of the wheel began it during the drag.
    if (! begins && std::exchange (dragHoldsQ, false))
        gesture ("Q");
}

//==============================================================================
void ParametricEQComponent::updateBandParameter (int band, const juce::String& suffix, float value)
{
    // Takes the value in real units and normalises it for the host. A negative band or an id
    // without a parameter is ignored.
    if (apvts == nullptr || band < 0)
        return;
    if (auto* p = apvts->getParameter (idPrefix + suffix + juce::String (band)))
        p->setValueNotifyingHost (p->convertTo0to1 (value));
}

void ParametricEQComponent::deleteSelectedBand()
{
    deleteBand (selectedBand);
}

// Removes one band and closes the gap. The order is values, then modulation and locks, then
// selection and combo.
void ParametricEQComponent::deleteBand (int band)
{
    auto* eq = parametricEQ;
    if (band < 0 || eq == nullptr || apvts == nullptr)
        return;
    // Read before removeBand writes the smaller count, because moveBandModulationDown needs the
    // number of bands there were.
    const int count = bandsInUse();
    if (count == 0 || band >= count)
        return;

    // One action of the user's (values, modulation and locks one undo step), whole for a save.
    const auto whole = qsRandomizationController::holdWholeState (randomizationController);
    {
        // The moved bands take the user's own values down: with no engine on this thread the EQ
        // reads its records without modulation.
        qs::dsp::ModulatedParam::ScopedEngine scope (nullptr);
        eq->removeBand (band); // moves the band parameters down and writes the new count
    }
    // After the values, so that the records join their step of the history.
    moveBandModulationDown (band, count);
    // The indices after the removed band have shifted, so the old selection could now mean another
    // band.
    selectBand (-1);
    updateBandSelectorCombo();
    repaintGraph();
}

// Prefers the randomisation controller's manager and falls back to the one given to the panel, so
// deletion still works without a controller.
qs::modulation::qsModulationManager* ParametricEQComponent::bandModulation() const
{
    if (randomizationController != nullptr)
        if (auto* manager = randomizationController->getModulationManager())
            return manager;
    return modulationManager;
}

// Shifts the modulation and lock entries as removeBand shifted the values. When band 1 of 4 goes,
// band 1 takes the entry of 2, band 2 that of 3, and band 3 is left with none.
void ParametricEQComponent::moveBandModulationDown (int band, int count)
{
    if (band < 0 || count > qs::dsp::ParametricEQ::maxBands)
        return;

    // Every entry is read before any is written: band j takes what band j + 1 had, the last band
    // of the count none. One action of the history a map.
    auto moveDown = [this, band, count] (auto& map, const auto& suffixes) {
        using Value = typename std::remove_reference_t<decltype (*map.entryOf ({}))>;
        using Change = qs::modulation::ParameterEntryChange<std::remove_reference_t<decltype (map)>, Value>;
        auto idOf = [this] (const char* suffix, int b) { return idPrefix + suffix + juce::String (b); };
        // Each entry holds the id, what it has now and what it gets. Keeping the old state is what
        // makes the move undoable.
        std::vector<typename Change::Entry> entries;
        for (int j = band; j < count; ++j)
            for (const char* suffix : suffixes)
                entries.push_back ({ idOf (suffix, j), map.entryOf (idOf (suffix, j)),
                                     j + 1 < count ? map.entryOf (idOf (suffix, j + 1)) : std::nullopt });
        // Both ways run the same change. With a history, release hands the object over, as it has
        // to outlive this call to be undone; without one it runs here and is then destroyed.
        auto change = std::make_unique<Change> (map, std::move (entries));
        if (undoHistory != nullptr)
            undoHistory->perform (change.release());
        else
            change->perform();
    };

    if (auto* manager = bandModulation())
        moveDown (*manager, modulatedSuffixes);
    // The locks of every band value move alike.
    if (randomizationManager != nullptr)
    {
        // Locks cover each row of bandValues, including Type, which has no modulation. The
        // suffixes come from that table, so a new row is moved too.
        std::array<const char*, std::size (bandValues)> lockedSuffixes {};
        std::transform (std::begin (bandValues), std::end (bandValues), lockedSuffixes.begin(), [] (const BandValue& v) { return v.suffix; });
        moveDown (*randomizationManager, lockedSuffixes);
    }
}

//==============================================================================
ParametricEQBandEditorPanel* ParametricEQComponent::bandEditor() const
{
    // Null when no panel is open or the open one is of another type. updateSelectedBandControls
    // uses this to choose between reusing and building an editor.
    return host != nullptr ? dynamic_cast<ParametricEQBandEditorPanel*> (host->panel.get()) : nullptr;
}

void ParametricEQComponent::setEQDisabled (bool disabled)
{
    // Kept here because an editor opened later has to be told as well, which
    // updateSelectedBandControls does.
    eqDisabled = disabled;
    if (host != nullptr)
        host->setOwnerDisabled (disabled);
    repaint();
}

// The common path for changing the selection, whether from the graph, the combo or a deletion. An
// index out of range becomes -1, which closes the editor, and without an EQ the selector is
// emptied too.
void ParametricEQComponent::selectBand (int band)
{
    if (parametricEQ == nullptr)
    {
        selectedBand = -1;
        host->hidePanel();
        updateBandSelectorCombo();
        return;
    }

    if (band < 0 || band >= bandsInUse())
        band = -1;
    selectedBand = band;
    updateSelectedBandControls();
    // Sent without a notification, because the combo's onChange calls this method.
    bandSelector.setSelectedId (band >= 0 ? band + 1 : noItem, juce::dontSendNotification);
    repaintGraph();
}

// Opens, re-points or closes the band editor to match selectedBand. Callers set selectedBand
// first.
void ParametricEQComponent::updateSelectedBandControls()
{
    const bool valid = selectedBand >= 0 && parametricEQ != nullptr && selectedBand < bandsInUse() && apvts != nullptr;
    if (! valid)
    {
        host->hidePanel();
        return;
    }

    // Used for a new editor and for one already open. Gain and type also mark the display range as
    // stale; for frequency and Q the hash in refresh does that.
    auto wire = [this] (ParametricEQBandEditorPanel& editor) {
        editor.onFrequencyChanged = [this] { repaintGraph(); };
        editor.onQChanged = [this] { repaintGraph(); };
        auto rangeChanged = [this] {
            needsRangeUpdate = true;
            repaintGraph();
        };
        editor.onGainChanged = rangeChanged;
        editor.onTypeChanged = rangeChanged;
        editor.setupValueChangeCallbacks();
    };

    // An open editor is pointed at the new band and kept, so moving between bands does not close
    // and reopen it.
    if (auto* open = bandEditor())
    {
        open->setBandIndex (selectedBand, *apvts, idPrefix);
        wire (*open);
        return;
    }

    auto editor = std::make_unique<ParametricEQBandEditorPanel> (lookAndFeel);
    editor->setBandIndex (selectedBand, *apvts, idPrefix);
    editor->setRandomizationSystem (randomizationManager, randomizationController);
    if (auto* modulation = randomizationController != nullptr ? randomizationController->getModulationManager() : nullptr)
        for (const char* suffix : modulatedSuffixes)
            modulation->setupSliderModulation (&editor->control<qsRandomizableSlider> (suffix));
    editor->onRandomize = [this] { randomizeSelectedBand(); };
    editor->onInit = [this] { initSelectedBand(); };
    editor->setupCallbacks();
    wire (*editor);
    if (dawContextMenuCallback)
        setupDAWCallbacksRecursively (editor.get());

    // The host takes ownership and the local pointer is null from here on, so the wiring above has
    // to be done by now.
    host->showPanel (std::move (editor));
    // The host keeps no disabled flag of its own: each shown editor is told.
    host->setOwnerDisabled (eqDisabled);
}

// Rebuilds the list as "--" plus one entry per band, which is why refresh compares the item count
// with bandsInUse() + 1. No notification is sent, so rebuilding does not change the selection.
void ParametricEQComponent::updateBandSelectorCombo()
{
    bandSelector.clear (juce::dontSendNotification);
    if (parametricEQ == nullptr)
        return;

    const int n = bandsInUse();
    bandSelector.addItem ("--", noBandItem);
    for (int b = 0; b < n; ++b)
        bandSelector.addItem (juce::String (b + 1), b + 1);
    // A selection past the current count shows as "--". selectedBand itself is not changed here.
    bandSelector.setSelectedId (selectedBand >= 0 && selectedBand < n ? selectedBand + 1 : noBandItem, juce::dontSendNotification);
}

//==============================================================================
juce::StringArray ParametricEQComponent::getTags() const
{
    return { "global", effectTag(), "tone" };
}

void ParametricEQComponent::setRandomizationSystem (qsRandomizationManager* manager, qsRandomizationController* controller)
{
    // The selector owns the on/off toggle: only the strip and the table are set up here.
    RandomizableEffectComponent::setRandomizationSystem (manager, controller);
    if (manager == nullptr || controller == nullptr)
        return;

    strip.controller = controller;
    strip.modulationManager = controller->getModulationManager();
    // The strip knows the effect by its tag, while the bands are written by this class. These two
    // callbacks add the bands to the strip's actions.
    strip.afterRandomize = [this] (float intensity) { randomizeBandsOnly (intensity); };
    strip.afterInit = [this] { initBandsOnly(); };
    controls.setRandomizationSystem (manager, controller, apvts, controlTags());
    strip.setTags ({ effectTag() });
}

void ParametricEQComponent::onLockManagerSet()
{
    setupRandomizableSlider (outputSlider, idPrefix + "Output");
    setupRandomizableSlider (qSlider, idPrefix + "GlobalQ");
    setupRandomizableSlider (strengthSlider, idPrefix + "GlobalGain");
    for (auto* knob : { &outputSlider, &qSlider, &strengthSlider })
        knob->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 40, 14);
}

void ParametricEQComponent::setModulationManager (qs::modulation::qsModulationManager* manager)
{
    RandomizableEffectComponent::setModulationManager (manager);
    // Passed on even when null, so the strip does not keep an earlier manager.
    strip.modulationManager = manager;
    if (manager != nullptr)
        for (auto* knob : { &outputSlider, &qSlider, &strengthSlider })
            manager->setupSliderModulation (knob);
}

// Writes one band's values from the table, drawn or reset, and randomises its modulation where a
// manager is given. A locked value is left alone by a reset as well as by a draw.
void ParametricEQComponent::writeBandValues (int band, bool random, qs::modulation::qsModulationManager* modulation, float intensity)
{
    auto& rng = juce::Random::getSystemRandom();
    for (const auto& v : bandValues)
    {
        // The index is part of the id, for example the prefix followed by "Freq3", and locks and
        // modulation are kept under the same id as the value.
        const auto id = idPrefix + v.suffix + juce::String (band);
        if (randomizationManager == nullptr || randomizationManager->isRandomizable (id))
            updateBandParameter (band, v.suffix, random ? v.random (rng) : v.reset);
        // A locked value still has its modulation randomised.
        if (modulation != nullptr && v.modulated)
            randomizeBandModulation (modulation, id, intensity);
    }
}

void ParametricEQComponent::randomize()
{
    if (apvts == nullptr || parametricEQ == nullptr)
        return;
    const auto whole = qsRandomizationController::holdWholeState (randomizationController);
    // Deselecting closes the band editor before the values change under it.
    selectBand (-1);
    if (randomizationController != nullptr)
        randomizationController->randomizeByTagsWithIntensity ({ effectTag() }, 1.0f);
    // Read after the tagged parameters have been randomised, so the loop covers the count as it
    // stands then.
    const int n = bandsInUse();
    for (int b = 0; b < n; ++b)
        writeBandValues (b, true);
    repaintGraph();
}

// Resets the tagged parameters and then the bands in use. Unlike initBandsOnly, it does not itself
// write the band count or touch the slots beyond it.
void ParametricEQComponent::init()
{
    if (apvts == nullptr || parametricEQ == nullptr)
        return;
    const auto whole = qsRandomizationController::holdWholeState (randomizationController);
    selectBand (-1);
    if (randomizationController != nullptr)
        randomizationController->initializeByTags ({ effectTag() });
    const int n = bandsInUse();
    for (int b = 0; b < n; ++b)
        writeBandValues (b, false);
    repaintGraph();
}

// The band half of the strip's randomise action. The number of bands stays as it is.
void ParametricEQComponent::randomizeBandsOnly (float intensity)
{
    if (apvts == nullptr || parametricEQ == nullptr)
        return;
    selectBand (-1);
    auto* modulation = randomizationController != nullptr ? randomizationController->getModulationManager() : nullptr;
    // With the toggle off, a null manager makes writeBandValues change the values and leave the
    // modulation alone.
    if (! strip.affectsModulationToggle.getToggleState())
        modulation = nullptr;
    const int n = bandsInUse();
    for (int b = 0; b < n; ++b)
        writeBandValues (b, true, modulation, intensity);
    repaintGraph();
}

// The band half of the strip's reset, which leaves the EQ without bands.
void ParametricEQComponent::initBandsOnly()
{
    if (apvts == nullptr || parametricEQ == nullptr)
        return;
    selectBand (-1);
    // Goes through all the slots, not just those in use. mouseDoubleClick writes a new band's
    // values but not its modulation, so settings left in an unused slot would come back with the
    // next band added.
    if (auto* modulation = randomizationController != nullptr ? randomizationController->getModulationManager() : nullptr)
        for (int b = 0; b < qs::dsp::ParametricEQ::maxBands; ++b)
            for (const char* suffix : modulatedSuffixes)
                modulation->setSettings (idPrefix + suffix + juce::String (b), qs::modulation::qsModulationSettings());
    for (int b = 0; b < qs::dsp::ParametricEQ::maxBands; ++b)
        writeBandValues (b, false);
    // 0 is the real count, normalised before it is sent. The selector is rebuilt after this so
    // that it reads the new count.
    if (auto* count = apvts->getParameter (idPrefix + "NumBands"))
        count->setValueNotifyingHost (count->convertTo0to1 (0.0f));
    updateBandSelectorCombo();
    repaintGraph();
}

void ParametricEQComponent::randomizeSelectedBand()
{
    if (selectedBand < 0 || parametricEQ == nullptr || apvts == nullptr)
        return;
    writeBandValues (selectedBand, true);
    repaintGraph();
}

void ParametricEQComponent::initSelectedBand()
{
    if (selectedBand < 0 || parametricEQ == nullptr || apvts == nullptr)
        return;
    writeBandValues (selectedBand, false);
    repaintGraph();
}

void ParametricEQComponent::randomizeBandModulation (qs::modulation::qsModulationManager* manager, const juce::String& paramID,
                                                     float intensity)
{
    if (manager != nullptr)
        qs::qsRandomizationControlStrip::randomizeModulationForParam (*manager, paramID, intensity);
}

} // namespace qs::gui
