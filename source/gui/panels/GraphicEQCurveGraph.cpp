/*
 * Draws a graphic EQ's curve over a log-frequency grid and analyser spectra, and turns strokes on
 * it into seed edits. Painting takes one snapshot of the seeds, sums the bands into dB levels,
 * snaps a range to their peak and maps the levels to heights. A press first keeps the old curve,
 * the scale and the seed under it; drawAt then either inverts paint's mapping or moves that seed
 * by the pointer's travel. The release records the stroke and unfreezes the scale. Paint and pen
 * must agree on levelSpan, the centre line and the range.
 */
#include "GraphicEQCurveGraph.h"

#include "core/GraphicEQCurveChange.h"
#include "dsp/shared/ModulatedParam.h"

#include <cmath>

namespace qs::gui
{

namespace
{
// With `decades` this fixes the axis: a position t from 0 to 1 stands for 10^(3t + 1.30103) Hz, so
// 0 gives 20 Hz, 0.5 about 632 Hz and 1 gives 20 kHz. pointFrequencies, xOf and frequencyAt must
// share both values.
constexpr float log10Of20 = 1.30103f;
constexpr float decades = 3.0f;
/** ±R reach this fraction of the height from the centre line. */
constexpr float levelSpan = 0.45f;
/** The analyser's fixed scale: -80 dB at the bottom, 0 dB at the top. */
constexpr float spectrumFloorDb = -80.0f;

// Must stay in ascending order, because rangeForPeak returns the first step that is large enough.
constexpr float rangeSteps[] = { 6.0f, 12.0f, 24.0f, 48.0f, 96.0f, 192.0f, 384.0f, 512.0f };
constexpr float widestRange = 1024.0f;
/** The user's Strength (dB) at or below which no pointer height means a seed. */
constexpr float noSeedScaleDb = 0.01f;
/** The least height, as a share of the graph's, that a whole seed (0 to ±1) takes under the pen:
    10 px at scale 1, so that a pixel never moves a seed by more than a tenth of its reach. */
constexpr float leastSeedHeight = 0.1f;

struct GridLine
{
    float hz;
    const char* label;
};
constexpr GridLine gridLines[] = { { 50.0f, "50" },    { 100.0f, "100" }, { 200.0f, "200" },   { 500.0f, "500" },
                                   { 1000.0f, "1k" }, { 2000.0f, "2k" },  { 5000.0f, "5k" }, { 10000.0f, "10k" } };

const std::array<float, GraphicEQCurveGraph::numPoints>& pointFrequencies()
{
    // Built once, on the first call; later paints only read it instead of computing 256 powers
    // again.
    static const auto table = [] {
        std::array<float, GraphicEQCurveGraph::numPoints> f {};
        for (int j = 0; j < GraphicEQCurveGraph::numPoints; ++j)
            f[(size_t) j] = std::pow (10.0f, (float) j / (float) (GraphicEQCurveGraph::numPoints - 1) * decades + log10Of20);
        return f;
    }();
    return table;
}

juce::Colour themed (const qsCustomLookAndFeel* lf, juce::Colour qsCustomLookAndFeel::*member, juce::Colour fallback)
{
    return lf != nullptr ? lf->*member : fallback;
}
} // namespace

juce::Font GraphicEQCurveGraph::labelFont (float height) const
{
    return lookAndFeel != nullptr ? lookAndFeel->getCustomFont (height) : juce::Font (height);
}

GraphicEQCurveGraph::GraphicEQCurveGraph()
{
    // A juce::Path stores a marker, x and y for each line point, hence the factor 3; the extra
    // points leave room for the start and the closing edge.
    spectrumPath.preallocateSpace (3 * (qs::dsp::EQSpectrumAnalyser::numBins + 4));
    curvePath.preallocateSpace (3 * (numPoints + 1));
}

float GraphicEQCurveGraph::pointFrequency (int j) noexcept
{
    return pointFrequencies()[(size_t) juce::jlimit (0, numPoints - 1, j)];
}

void GraphicEQCurveGraph::computeLevels (const qs::dsp::GraphicEQ::CurveSnapshot& curve, float strengthDb, float q, Levels& levels) noexcept
{
    levels.fill (0.0f);
    const auto& f = pointFrequencies();
    const float q2 = q * q;
    const int bands = juce::jlimit (0, qs::dsp::GraphicEQ::maxBands, curve.numBands);
    for (int i = 0; i < bands; ++i)
    {
        const float gain = strengthDb * curve.seeds[(size_t) i];
        const float fc = curve.bandFrequencies[(size_t) i];
        // The negated comparison also skips a NaN frequency, and a zero one would be divided by
        // below.
        if (std::abs (gain) < 0.001f || ! (fc > 0.0f))
            continue;
        for (int j = 0; j < numPoints; ++j)
        {
            // d is 0 at the band's centre, where the full gain is added, and grows alike an octave
            // up or down. With gain 6 dB and q 1, an octave away gives d = ±1.5, so 6 / (2.25 + 1)
            // ≈ 1.85 dB.
            const float d = f[(size_t) j] / fc - fc / f[(size_t) j];
            levels[(size_t) j] += gain / (q2 * d * d + 1.0f);
        }
    }
}

float GraphicEQCurveGraph::rangeForPeak (float peakDb) noexcept
{
    // A peak equal to a step still fits it: 6 dB gives 6, 7 dB gives 12. Above 512 the answer is
    // 1024 however high the peak is, so paint clamps the curve.
    for (float step : rangeSteps)
        if (step >= peakDb)
            return step;
    return widestRange;
}

juce::String GraphicEQCurveGraph::rangeLabel (float rangeDb, bool top)
{
    return (top ? "+" : "-") + juce::String ((int) rangeDb);
}

float GraphicEQCurveGraph::uiScale() const noexcept
{
    return lookAndFeel != nullptr ? lookAndFeel->uiScale : 1.0f;
}

float GraphicEQCurveGraph::modulatedStrength() const
{
    if (graphicEQ == nullptr)
        return 0.0f;
    // Has to be alive while getValue runs, so that the value is read with this graph's engine.
    qs::dsp::ModulatedParam::ScopedEngine scope (modulationEngine);
    return graphicEQ->strength.getValue();
}

float GraphicEQCurveGraph::currentRange() const
{
    return graphicEQ != nullptr ? rangeAt (modulatedStrength()) : rangeSteps[0];
}

float GraphicEQCurveGraph::ownRange() const
{
    return graphicEQ != nullptr ? rangeAt (graphicEQ->strength.value) : rangeSteps[0];
}

float GraphicEQCurveGraph::rangeAt (float strengthDb) const
{
    // Callers check graphicEQ for null first. Both extremes start from 0, so a flat curve needs
    // the smallest range, 6 dB.
    Levels levels;
    computeLevels (graphicEQ->getCurve(), strengthDb, graphicEQ->bandQ.value, levels);
    float highest = 0.0f, lowest = 0.0f;
    for (float v : levels)
    {
        highest = std::max (highest, v);
        lowest = std::min (lowest, v);
    }
    return rangeForPeak (std::max (std::abs (highest), std::abs (lowest)));
}

float GraphicEQCurveGraph::xOf (float hz) const noexcept
{
    // The inverse of frequencyAt inside the graph; `hz` must be above 0. 200 Hz lies one decade
    // above 20 Hz, at a third of the width.
    return (float) getWidth() * (std::log10 (hz) - log10Of20) / decades;
}

void GraphicEQCurveGraph::showSpectra (const Spectrum& pre, const Spectrum& post, int mode)
{
    fftData = pre;
    fftDataPost = post;
    fftMode = mode;
    repaint();
}

void GraphicEQCurveGraph::clearSpectra()
{
    // Mode 0 is what hides the spectra: a level of 0 would otherwise be drawn as 0 dB, at the very
    // top.
    fftData.fill (0.0f);
    fftDataPost.fill (0.0f);
    fftMode = 0;
    repaint();
}

void GraphicEQCurveGraph::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    g.setColour (themed (lookAndFeel, &qsCustomLookAndFeel::graphBackgroundColour, juce::Colour (44, 44, 44)));
    g.fillRect (0.0f, 0.0f, w, std::max (0.0f, h - labelStripHeight()));

    if (graphicEQ == nullptr)
        return;

    // One consistent copy of the curve per paint.
    Levels levels;
    computeLevels (graphicEQ->getCurve(), modulatedStrength(), graphicEQ->bandQ.value, levels);
    float highest = 0.0f, lowest = 0.0f;
    for (float v : levels)
    {
        highest = std::max (highest, v);
        lowest = std::min (lowest, v);
    }
    const float needed = rangeForPeak (std::max (std::abs (highest), std::abs (lowest)));
    // During a stroke the scale stays as it was at the press. If it followed the growing curve,
    // the same pointer height would mean a different seed from one drag event to the next.
    const bool frozen = isDragging && dragRangeDb > 0.0f;
    const float range = frozen ? dragRangeDb : needed;
    if (! frozen)
        displayRangeDb = needed;

    const float ym = 0.5f * h;
    const auto gridColour = themed (lookAndFeel, &qsCustomLookAndFeel::graphGridColour, juce::Colours::grey);
    const auto textColour = themed (lookAndFeel, &qsCustomLookAndFeel::textColour, juce::Colours::white);

    g.setColour (gridColour);
    g.drawHorizontalLine ((int) ym, 0.0f, w);
    paintGrid (g, gridColour, textColour);

    // The range at the top left and just above the label strip, scaled as the panel's text is.
    const float s = uiScale();
    auto i = [this] (float v) { return lookAndFeel != nullptr ? lookAndFeel->scaled (v) : (int) v; };
    g.setColour (textColour);
    g.setFont (labelFont (10.0f * s));
    const int iw = getWidth(), ih = getHeight();
    const int boxWidth = std::min (iw, i (28)), boxHeight = i (14);
    g.drawText (rangeLabel (range, true), 0, 0, boxWidth, std::min (ih, boxHeight), juce::Justification::centredLeft, false);
    const int bottomBox = std::min (ih, i (24));
    g.drawText (rangeLabel (range, false), 0, ih - bottomBox, boxWidth, std::min (bottomBox, boxHeight), juce::Justification::centredLeft,
                false);

    if (fftMode == 1 || fftMode == 3)
        paintSpectrum (g, fftData, themed (lookAndFeel, &qsCustomLookAndFeel::visualizerLeftColour, juce::Colours::cyan));
    if (fftMode == 2 || fftMode == 3)
        paintSpectrum (g, fftDataPost, themed (lookAndFeel, &qsCustomLookAndFeel::visualizerRightColour, juce::Colours::orange));

    curvePath.clear();
    for (int j = 0; j < numPoints; ++j)
    {
        // The points are evenly spaced in log frequency, so the index alone gives the same x as
        // xOf would.
        const float x = (float) j / (float) (numPoints - 1) * w;
        // With a height of 200, a range of 12 and a level of 6 dB, y is 100 - 0.5 × 0.45 × 200 =
        // 55. The clamp keeps a curve that outgrows a frozen range inside the span.
        const float y = ym - juce::jlimit (-1.0f, 1.0f, levels[(size_t) j] / range) * levelSpan * h;
        if (j == 0)
            curvePath.startNewSubPath (x, y);
        else
            curvePath.lineTo (x, y);
    }
    g.setColour (themed (lookAndFeel, &qsCustomLookAndFeel::graphLineColour, juce::Colours::white));
    g.strokePath (curvePath, juce::PathStrokeType (2.0f));
}

void GraphicEQCurveGraph::paintGrid (juce::Graphics& g, juce::Colour gridColour, juce::Colour textColour)
{
    const float h = (float) getHeight(), s = uiScale(), strip = labelStripHeight();
    const auto lineColour = lookAndFeel != nullptr ? gridColour.withAlpha (lookAndFeel->graphGridAlpha) : gridColour.withAlpha (0.3f);
    g.setFont (labelFont (9.0f * s));
    for (const auto& line : gridLines)
    {
        const float x = xOf (line.hz);
        g.setColour (lineColour);
        g.drawVerticalLine ((int) x, 0.0f, h - strip);
        g.setColour (textColour);
        g.drawText (line.label, (int) (x - 15.0f * s), (int) (h - strip), (int) (30.0f * s), (int) strip, juce::Justification::centred, true);
    }
}

void GraphicEQCurveGraph::paintSpectrum (juce::Graphics& g, const Spectrum& spectrum, juce::Colour colour)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    // The EQ is used without a check here; paint has already returned if there is none.
    const float binWidth = (float) (graphicEQ->getSampleRate() / (double) qs::dsp::EQSpectrumAnalyser::frameSize);
    const float yb = h;

    spectrumPath.clear();
    spectrumPath.startNewSubPath (0.0f, yb);
    for (int k = 1; k < (int) spectrum.size(); ++k)
    {
        const float hz = (float) k * binWidth;
        if (hz < 20.0f || hz > 20000.0f)
            continue;
        const float db = spectrum[(size_t) k];
        // -40 dB lands at half the height. Levels above 0 dB are held at the top edge and those
        // below the floor on the baseline.
        const float y = db < spectrumFloorDb ? yb : yb - (std::min (db, 0.0f) - spectrumFloorDb) / -spectrumFloorDb * h;
        spectrumPath.lineTo (xOf (hz), y);
    }
    spectrumPath.lineTo (w, yb);
    spectrumPath.closeSubPath();

    g.setColour (colour.withAlpha (0.15f));
    g.fillPath (spectrumPath);
    g.setColour (colour.withAlpha (0.5f));
    g.strokePath (spectrumPath, juce::PathStrokeType (1.0f));
}

void GraphicEQCurveGraph::mouseDown (const juce::MouseEvent& e)
{
    if (graphicEQ == nullptr)
        return;
    isDragging = true;
    // Taken before drawAt can write a seed, as mouseUp compares the finished stroke with it.
    curveAtPress = graphicEQ->getSeedsAsString();
    // The stroke's scale is the user's own, whatever modulation shows at the press.
    dragRangeDb = ownRange();
    // Where a whole seed is drawn on fewer pixels than it needs, the pen cannot draw where it is:
    // the stroke then starts from the seed under the press and moves it as far as the pointer
    // moves, and the press alone writes nothing.
    const float h = (float) getHeight();
    // Needs dragRangeDb set just above, which is at least 6 and so a valid divisor. The height
    // cancels out: at range 6, Strength 1 gives 0.075, below 0.1, and draws from the press, while
    // Strength 2 gives 0.15 and draws at the pointer.
    fromPress = graphicEQ->strength.value / dragRangeDb * levelSpan * h < leastSeedHeight * h;
    pressY = e.position.y;
    seedAtPress = graphicEQ->getSeedAtFrequency (frequencyAt (e.position.x));
    if (! fromPress)
        drawAt (e.position);
    repaint();
}

void GraphicEQCurveGraph::mouseDrag (const juce::MouseEvent& e)
{
    if (graphicEQ == nullptr || ! isDragging)
        return;
    drawAt (e.position);
    repaint();
}

void GraphicEQCurveGraph::mouseUp (const juce::MouseEvent&)
{
    if (graphicEQ != nullptr && isDragging)
        qs::core::GraphicEQCurveChange::recordStroke (*graphicEQ, curveAtPress, editRecorder);
    curveAtPress = {};
    isDragging = false;
    // Zero lets the next paint fit the range to the curve again, modulation included.
    dragRangeDb = 0.0f;
    repaint();
}

float GraphicEQCurveGraph::frequencyAt (float x) const noexcept
{
    const float t = x / (float) getWidth();
    return t < 0.0f ? 20.0f : std::pow (10.0f, std::min (t, 1.0f) * decades + log10Of20);
}

void GraphicEQCurveGraph::drawAt (juce::Point<float> p)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const float strength = graphicEQ->strength.value;
    // No scale for a seed: the user's seeds stay for when Strength is raised again.
    if (w <= 0.0f || h <= 0.0f || strength <= noSeedScaleDb)
        return;

    const float hz = frequencyAt (p.x);
    if (fromPress)
    {
        // The seed under the press, moved a tenth of a seed per pixel at scale 1.
        graphicEQ->setSeedsAtFrequency (hz, seedAtPress + (pressY - p.y) / (leastSeedHeight * h));
        return;
    }

    float response = 0.0f;
    {
        qs::dsp::ModulatedParam::ScopedEngine scope (modulationEngine);
        response = graphicEQ->getMagnitudeResponseAt (hz);
    }
    // The stroke's frozen range comes first; the last painted one serves only when no stroke has
    // set a scale.
    const float range = dragRangeDb > 0.0f ? dragRangeDb : displayRangeDb;
    // These must match paint's centre and span. With a height of 200, range 12 and Strength 10, a
    // pointer at y 55 is 45 px above the centre: 45 / 90 × 12 = 6 dB, so the seed is 0.6. A
    // pointer beyond what Strength can reach gives ±1.
    const float ym = 0.5f * h, span = levelSpan * h;

    // The pointer's level at this scale, as Strength × seed.
    const float seed = juce::jlimit (-1.0f, 1.0f, ((ym - response / range * span - p.y) / span * range + response) / strength);
    graphicEQ->setSeedsAtFrequency (hz, seed, 0.0f);
}

} // namespace qs::gui
