#pragma once

#include "dsp/tone/ParametricEQ.h"
#include "gui/kit/GestureSource.h"
#include "gui/kit/qsComboBox.h"
#include "gui/kit/qsRandomizableComboBox.h"
#include "gui/kit/qsRandomizableSlider.h"
#include "gui/panels/EffectPanel.h"
#include "gui/panels/ParametricEQBandEditorPanel.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace qs::gui
{

/** The panel of one parametric EQ of the tone section, shown by its slot's EQ selector while the
    slot runs the parametric EQ. Strength ("GlobalGain"), Q ("GlobalQ") and Output for the whole
    EQ, the analyser mode, a band selector with a delete button, and a response graph with one
    node per band: a double click adds a band or deletes the one under the pointer, a drag moves
    a node's frequency and gain by the pointer's movement from the press, wherever on the node
    it was pressed (ended as a release ends it when the panel goes meanwhile), a notch of the
    wheel steps its Q (a gesture of its own, or during a drag the dragged band's, ended with the
    drag). The selected band is edited in the band
    editor below the panel. The graph shows what plays, modulation included; every edit starts
    from the user's own values (the parameters'), never from what modulation makes of them, and
    so does its scale: a pointer's height means a gain at the range the user's own values need
    (`ownDisplayRange`), which a drag shows while it lasts. With the user's Strength at or near 0
    no height means a gain: a drag then moves the frequency and leaves the gain as it was, and a
    new band starts flat. Deleting a band moves the later bands down with their modulation
    records; with an undo history given (`setUndoHistory`), the deletion, values and records, is
    one step of it.

    The selector provides the frame, the on/off toggle and the meters, so this panel shows
    neither; its strip randomises and resets the three knobs and the bands in use inside the
    EQ's crossfade. Every band edit is a host-notified parameter write that the audio thread
    designs at its next block. The 30 Hz timer runs only while the panel is showing; it reads
    the analyser's spectra (their only reader) and repaints when the drawn state changes.
    Message thread only. */
class ParametricEQComponent : public EffectPanel
{
public:
    explicit ParametricEQComponent (qsCustomLookAndFeel& lf);
    ~ParametricEQComponent() override;

    /** Binds to the EQ object and the tree: band and global parameters start with
        `parameterPrefix` ("peq1"), the analyser mode is `selectorPrefix` + "FFTMode"
        (`parameterPrefix` when that is empty). */
    void setParametricEQ (qs::dsp::ParametricEQ* eq, juce::AudioProcessorValueTreeState& tree, const juce::String& parameterPrefix,
                          const juce::String& selectorPrefix);

    // Randomise and reset -------------------------------------------------------------------
    /** The three knobs fully, then random values for every band in use; count and modulation stay. */
    void randomize() override;
    /** The three knobs and every band in use back to their defaults; count and modulation stay. */
    void init() override;
    /** "global", the prefix ("curveeq" without one), "tone". */
    juce::StringArray getTags() const override;
    void setRandomizationSystem (qsRandomizationManager* manager, qsRandomizationController* controller) override;
    void onLockManagerSet() override;
    void setModulationManager (qs::modulation::qsModulationManager* manager) override;
    /** Random values for every band in use (fully random whatever `intensity`); with the strip's
        modulation toggle on, moves the modulation of each band's Freq, Q and Gain by `intensity`. */
    void randomizeBandsOnly (float intensity);
    /** All 32 bands back to their defaults without modulation, and no bands in use. */
    void initBandsOnly();
    /** The selected band only: random values, or its defaults. */
    void randomizeSelectedBand();
    void initSelectedBand();
    /** Moves one parameter's modulation record towards a random one by `intensity`. */
    static void randomizeBandModulation (qs::modulation::qsModulationManager* manager, const juce::String& paramID, float intensity);

    // Selection and bands -------------------------------------------------------------------
    void selectBand (int band);
    /** Opens, re-binds or closes the band editor to match the selection. */
    void updateSelectedBandControls();
    void updateBandSelectorCombo();
    /** One host-notified write of `prefix` + `suffix` + `band`; IDs the tree lacks are skipped. */
    void updateBandParameter (int band, const juce::String& suffix, float value);
    void deleteSelectedBand();
    /** The history a deletion's modulation records are written to, with the values' step (the
        processor's; null: the records move without an undo step). */
    void setUndoHistory (juce::UndoManager* history) noexcept { undoHistory = history; }
    int getBandAtPosition (juce::Point<int> p) const;
    /** Where band `band`'s node is drawn in `area`: its frequency and effective gain as the EQ
        plays them now, modulation included, a gain past the graph's range on its edge. */
    juce::Point<float> nodePosition (int band, juce::Rectangle<int> area) const;
    /** The open band editor, or null. */
    ParametricEQBandEditorPanel* bandEditor() const;
    /** Whether the slot is switched off: the band editor shows the disabled tint from it. */
    void setEQDisabled (bool disabled);

    // Graph ---------------------------------------------------------------------------------
    uint64_t computeStateHash() const;
    /** The range the curve needs as it plays now, modulation included: what the graph shows. */
    float calculateDisplayRange() const;
    /** The range the user's own values need, modulation left out: the scale of every edit. */
    float ownDisplayRange() const;
    /** The dB between two grid lines at a display range. */
    static float gridStepFor (float rangeDb);
    float frequencyToX (float hz, juce::Rectangle<int> area) const;
    float xToFrequency (float x, juce::Rectangle<int> area) const;
    float gainToY (float dB, juce::Rectangle<int> area, float rangeDb) const;
    float yToGain (float y, juce::Rectangle<int> area, float rangeDb) const;
    /** The graph with its label margins: every repaint the panel asks for is of this area. */
    juce::Rectangle<int> getGraphWithLabelsArea() const;

    /** One tick: stops the timer while the panel is not showing, else `refresh`. */
    void timerCallback() override;
    /** New spectra while the analysis is on (zeroed once when it goes off), and a repaint when
        the drawn state changed. */
    void refresh();
    void updateMeterTimer() override;
    void paintOverChildren (juce::Graphics& g) override;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

protected:
    void layoutExtras() override;

private:
    friend struct ::TestAccess;

    qs::dsp::ParametricEQ* parametricEQ = nullptr;
    juce::String fftModeID;
    /** Whether the slot is switched off; handed to the band editor when it opens. */
    bool eqDisabled = false;
    juce::UndoManager* undoHistory = nullptr;

    qsRandomizableSlider outputSlider, strengthSlider, qSlider;
    qsRandomizableComboBox fftModeCombo;
    qsComboBox bandSelector;
    juce::TextButton deleteButton;

    juce::MouseCursor penCursor;
    juce::Rectangle<int> graphBounds;
    qs::dsp::EQSpectrumAnalyser::Spectrum fftData {}, fftDataPost {};
    bool hasSpectrumData = false;
    /** Begins or ends the gesture of a node's drag on the dragged band's frequency and gain (and
        ends its Q's, begun by a notch of the wheel during the drag). */
    void dragGesture (bool begins);
    /** A notch of the wheel during the drag began a gesture on the dragged band's Q. */
    bool dragHoldsQ = false;
    /** A node's drag ends: the release, or the panel going away in the middle of it. */
    void endNodeDrag();

    int draggedBand = -1, hoveredBand = -1, selectedBand = -1;
    bool isDragging = false;
    /** A node's drag holds its gestures until the release, or until the panel goes. */
    GestureSource nodePress { *this, [this] { endNodeDrag(); } };
    /** A value of the dragged band as the press found it: normalised, and in its own units. */
    struct GrabbedValue
    {
        float normalised = 0.0f, value = 0.0f;
    };
    /** What a drag takes at its press: the pointer, the graph's area, the user's own frequency
        and gain, and their Strength (with `dragRangeDb`, the drag's scale). */
    struct Grab
    {
        juce::Point<float> pointer;
        juce::Rectangle<int> area;
        GrabbedValue frequency, gain;
        float strength = 0.0f;
    };
    Grab grab;
    /** Writes the dragged band's `suffix` value: `value`, or exactly what the press found where the
        pointer has not `moved` from the press along the value's axis. */
    void writeDragged (const char* suffix, const GrabbedValue& atPress, float moved, float value);
    float displayRangeDb = 48.0f;
    float dragRangeDb = 0.0f;
    bool needsRangeUpdate = true;
    uint64_t lastStateHash = 0;

    /** Follows whether the panel is showing, its pages included, and starts or stops the timer. */
    struct ShowingWatcher : juce::ComponentMovementWatcher
    {
        explicit ShowingWatcher (ParametricEQComponent& p) : juce::ComponentMovementWatcher (&p), panel (p) {}
        void componentMovedOrResized (bool, bool) override {}
        using juce::ComponentMovementWatcher::componentMovedOrResized;
        void componentPeerChanged() override {}
        void componentVisibilityChanged() override { panel.updateMeterTimer(); }
        using juce::ComponentMovementWatcher::componentVisibilityChanged;
        ParametricEQComponent& panel;
    };

    /** The bands in use: the tree's "NumBands", current on the message thread even before the EQ
        is connected to the tree; the EQ's own count without a tree; 0 while unbound. */
    int bandsInUse() const;
    /** The modulation engine the band getters read on this thread (none without a manager). */
    qs::modulation::qsModulationEngine* engine() const;
    void repaintGraph();
    /** A band parameter's value from a graph position, at the user's own Strength; no gain where
        that Strength is at or near 0 (no height then means one). */
    float frequencyAt (float x) const;
    std::optional<float> gainValueAt (float y, float rangeDb) const;
    /** The display range with `modulation`'s offsets (none: the user's own values). */
    float displayRangeWith (qs::modulation::qsModulationEngine* modulation) const;
    /** The user's own value of `prefix` + `suffix` (the tree's, never modulated); 0 unbound. */
    float ownValue (const juce::String& suffix) const;
    /** Random (or reset) values for one band, each skipped while locked; with `modulation`, each
        of Freq, Q and Gain is followed by its modulation's randomisation at `intensity`. */
    void writeBandValues (int band, bool random, qs::modulation::qsModulationManager* modulation = nullptr, float intensity = 0.0f);
    void deleteBand (int band);
    /** Moves the modulation records and the locks of bands `band` + 1 … `count` - 1 one band
        down (band `band`'s go), each as one action of the undo history when there is one. */
    void moveBandModulationDown (int band, int count);
    /** The manager of the bands' modulation records, or null. */
    qs::modulation::qsModulationManager* bandModulation() const;
    void drawGrid (juce::Graphics& g, juce::Rectangle<int> area);
    void drawFFTSpectrum (juce::Graphics& g, juce::Rectangle<int> area);
    void drawFrequencyResponse (juce::Graphics& g, juce::Rectangle<int> area);
    void drawBandNodes (juce::Graphics& g, juce::Rectangle<int> area);
    int nodeRadius() const;

    static constexpr int responsePoints = 200;
    std::array<float, responsePoints> responseFrequencies {};
    std::array<float, responsePoints> responseMagnitudes {};

    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> fftModeAttachment;
    ShowingWatcher showingWatcher { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParametricEQComponent)
};

} // namespace qs::gui
