#pragma once

#include "dsp/tone/GraphicEQ.h"
#include "gui/kit/qsCustomLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

struct TestAccess;

namespace qs::core
{
class UserEditRecorder;
}

namespace qs::modulation
{
class qsModulationEngine;
}

namespace qs::gui
{

/** The drawing surface of the graphic EQ panel: the curve that the EQ's seeds, Strength and Q
    make, a log-frequency grid from 20 Hz to 20 kHz, the range in use (±R dB, snapped to 6, 12,
    24 … 512, else 1024) and the analyser spectra on a fixed -80..0 dB scale. A press or a drag
    sets the seed of the band nearest the pointer's frequency so that the curve passes through
    the pointer. A stroke's scale is the range the user's own Strength needs (`ownRange`, taken
    at the press whatever modulation plays then), shown until the button is released. Where that
    Strength is so small that a whole seed would be drawn on less than a tenth of the height (a
    pixel worth more than a tenth of a seed at scale 1), the pen cannot draw where it is: the
    stroke starts from the seed under the press, which the press alone leaves as it is, and
    sets the seeds it crosses to that seed moved by the pointer's height from the press, a whole
    seed per tenth of the height. With the user's Strength at or near 0 no height means a seed:
    a stroke leaves the seeds as they are.

    Its owner gives it the EQ, the look-and-feel and the modulation engine, and hands it the
    spectra and the analyser mode from its timer (`showSpectra`, `clearSpectra`). Each paint reads one consistent copy of the
    curve; seed edits go through the EQ's own operations, which take its curve lock.
    Message thread only. */
class GraphicEQCurveGraph : public juce::Component
{
public:
    static constexpr int numPoints = 256;

    using Spectrum = qs::dsp::EQSpectrumAnalyser::Spectrum;
    using Levels = std::array<float, numPoints>;

    GraphicEQCurveGraph();
    ~GraphicEQCurveGraph() override = default;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    /** The frequency of curve point j (0 … 255): 20 Hz to 20 kHz, evenly spaced in log frequency. */
    static float pointFrequency (int j) noexcept;
    /** The curve in dB at the 256 points: for every band a bell of height Strength × seed and
        width set by `q`; bands below 0.001 dB add nothing. */
    static void computeLevels (const qs::dsp::GraphicEQ::CurveSnapshot& curve, float strengthDb, float q, Levels& levels) noexcept;
    /** The range that shows a curve whose largest magnitude is `peakDb`. */
    static float rangeForPeak (float peakDb) noexcept;
    /** The range label at the top ("+6") or the bottom ("-6"). */
    static juce::String rangeLabel (float rangeDb, bool top);

    /** The UI scale of the look-and-feel (1 without one): the labels and their strip follow it. */
    float uiScale() const noexcept;
    /** The strip at the bottom that holds the frequency labels: 12 pixels at scale 1. */
    float labelStripHeight() const noexcept { return 12.0f * uiScale(); }

    /** Strength with its modulation, as the bound EQ plays it now (0 without an EQ). */
    float modulatedStrength() const;
    /** The range the curve needs now, modulation included, before any stroke freezes it (6
        without an EQ). */
    float currentRange() const;
    /** The range the curve needs at the user's own Strength, modulation left out: a stroke's
        scale (6 without an EQ). */
    float ownRange() const;

    /** The analyser's latest spectra (before and after the EQ) and its mode; repaints. */
    void showSpectra (const Spectrum& pre, const Spectrum& post, int mode);
    /** No spectra (silent, mode 0); repaints. */
    void clearSpectra();

    qs::dsp::GraphicEQ* graphicEQ = nullptr;
    qsCustomLookAndFeel* lookAndFeel = nullptr;
    /** The engine whose offsets modulate Strength and Q (null: none). */
    qs::modulation::qsModulationEngine* modulationEngine = nullptr;
    /** Takes each stroke of the pen that changed the curve as a step of the undo history (null:
        none is recorded). */
    qs::core::UserEditRecorder* editRecorder = nullptr;

private:
    friend struct ::TestAccess;

    bool isDragging = false;
    /** The curve as the press found it, for the stroke's step. */
    juce::String curveAtPress;
    float displayRangeDb = 6.0f;
    float dragRangeDb = 0.0f;
    /** The stroke draws from the press (Strength too small for the pen to draw where it is): the
        pointer's height at the press and the seed it found there. */
    bool fromPress = false;
    float pressY = 0.0f, seedAtPress = 0.0f;
    Spectrum fftData {};
    Spectrum fftDataPost {};
    int fftMode = 0;

    float xOf (float hz) const noexcept;
    /** The frequency at `x`: 20 Hz left of the graph, 20 kHz right of it. */
    float frequencyAt (float x) const noexcept;
    /** The range the curve needs at Strength `strengthDb`. */
    float rangeAt (float strengthDb) const;
    /** The look-and-feel's text font at `height` (the default font without one). */
    juce::Font labelFont (float height) const;
    /** Sets the seed under the pointer. */
    void drawAt (juce::Point<float> p);
    void paintGrid (juce::Graphics& g, juce::Colour gridColour, juce::Colour textColour);
    void paintSpectrum (juce::Graphics& g, const Spectrum& spectrum, juce::Colour colour);

    // Kept between paints so that painting reuses their storage.
    juce::Path spectrumPath, curvePath;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphicEQCurveGraph)
};

} // namespace qs::gui
