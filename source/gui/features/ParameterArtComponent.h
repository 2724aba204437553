#pragma once

#include "gui/kit/PulseTimer.h"
#include "gui/features/FlowConfig.h"
#include "gui/kit/qsCustomLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qs::gui
{

/** The art's drawing style; one style exists. */
enum class ArtStyle : int
{
    flow = 0
};

/** The animated layer behind the pages: thin lines that follow a noise field which every host
    parameter bends and the output level brightens, plus the seeds the user places by hand.

    Threads: everything runs on the message thread except `backgroundThreadFunc` and the
    `computeFrame` it calls, which run on the worker thread "ParameterArt". The tick (40 ms,
    only while the art is showing) copies the animation state and the settings into
    `pendingState` under `stateMutex` and wakes the worker; the worker traces a whole frame into
    the back buffer without locks and swaps the buffer indices under `frameMutex`; paint strokes
    the front buffer under `frameMutex`. The worker reads only its own snapshot and the tables,
    which are written once by the constructor. */
class ParameterArtComponent : public juce::Component, public qs::gui::PulseTimer
{
public:
    static constexpr int maxLines = 1000;
    static constexpr int randomsPerLine = 11;

    /** One traced line of a frame. */
    struct ComputedLine
    {
        juce::Path path; // empty when nothing is to be stroked
        float opacity = 0.0f;
        float width = 1.0f; // stroke width, also the marker outline thickness
        juce::Point<float> markerPosition;
        float markerSize = 0.0f;
        MarkerType markerType = noMarker;
        bool strokeVisible = false;
    };

    /** One of the two frame buffers; `valid` once a computation has completed into it. */
    struct ComputedFrame
    {
        std::vector<ComputedLine> lines;
        juce::Rectangle<float> bounds;
        bool valid = false;
        /** The lines and markers drawn by the worker in component coordinates, in the snapshot's
            colour (opaque) with its level factor. Paint copies it as it stands while the theme's
            colour is still `colour`; otherwise it fills the new colour through its alpha. */
        juce::Image picture;
        juce::Colour colour;
        bool rasterised = false;
    };

    /** The field and settings a frame is traced with: the tick's snapshot for the worker, or the
        live members for what paint traces itself. */
    struct ComputeState
    {
        float fieldOffsetX = 0.0f, fieldOffsetY = 0.0f, fieldScale = 1.0f, fieldRotation = 0.0f;
        float fieldAmplitude = 0.5f, fieldFrequency = 0.5f;
        float rotationCos = 1.0f, rotationSin = 0.0f;
        float phase = 0.0f, driftPhase = 0.0f, outputLevel = 0.0f;
        FlowConfig config;
        juce::Rectangle<float> bounds;      // tracing bounds of the flow lines
        juce::Point<float> pivot;
        juce::Rectangle<float> drawingArea; // isolines are traced inside it
        juce::Rectangle<int> localBounds;   // size of the frame's picture
        juce::Colour colour;                // the theme's art colour, opaque
        bool rasterise = true;
    };

    explicit ParameterArtComponent (qsCustomLookAndFeel& lookAndFeel);
    ~ParameterArtComponent() override;

    //==============================================================================
    // Wiring by the editor
    void setAPVTS (juce::AudioProcessorValueTreeState& tree);
    void setStyle (ArtStyle newStyle);
    /** Panel rectangles (local coordinates) the art leaves alone; an equal list changes nothing. */
    void setExcludedRegions (const std::vector<juce::Rectangle<int>>& regions);
    void clearExcludedRegions();

    /** 0 … 1, written by the editor's update timer. */
    float outputLevel = 0.0f;

    //==============================================================================
    // juce::Component / qs::gui::PulseTimer
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    void timerCallback() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    //==============================================================================
    // Animation
    void updateParameterInfluences();
    /** The tick's work after the clock: influences, smoothing, phases, pivot, snapshot, repaint. */
    void tick (float dtSeconds);
    void updateCachedClipRegion();
    /** The tracing bounds: local bounds less 10 px left and right and 5 px at the bottom. */
    juce::Rectangle<float> tracingBounds() const;
    /** The drawing area at the current UI scale (paint's area; isolines are traced in it). */
    juce::Rectangle<float> drawingArea() const;
    /** The parts of the component no panel covers (what a tick repaints). */
    juce::RectangleList<int> uncoveredArea() const;
    /** The live field and settings as a snapshot (what paint traces seed lines and isolines with). */
    ComputeState liveState() const;

    //==============================================================================
    // Worker
    void startBackgroundThread();
    void stopBackgroundThread();
    void requestRecompute();
    void backgroundThreadFunc();
    /** Frames the worker has completed (tests wait on it). */
    int completedFrames() const noexcept { return framesCompleted.load(); }
    /** Frames asked of the worker so far; a frame asked for just before the art left the screen
        may still complete after it. */
    int requestedFrames() const noexcept { return framesRequested.load(); }
    /** A copy of the front frame's validity and line count, read under the frame lock. */
    std::pair<bool, size_t> frontFrameInfo();

    //==============================================================================
    // Noise and field (pure; tables filled once by the constructor)
    void initializeSeeds();
    void initializePermutationTable();
    void initializeLineRandoms();

    static std::uint32_t pcgHash (std::uint32_t x) noexcept;
    static float hashFloat (std::uint32_t x) noexcept;
    static float hashRange (std::uint32_t x, float min, float max) noexcept;
    static int hashInt (std::uint32_t x, int min, int max) noexcept;
    static std::uint32_t combineHash (std::uint32_t a, std::uint32_t b) noexcept;
    static float fastSin (float radians) noexcept;
    static float fastCos (float radians) noexcept;
    static float quantizeAngle (float angle, float amount) noexcept;

    float noisePermutation (float x, float y, std::uint32_t seed) const noexcept;
    float noiseHash (float x, float y, std::uint32_t seed) const noexcept;
    float noiseSimplex (float x, float y, std::uint32_t seed) const noexcept;
    float noiseCellular (float x, float y, std::uint32_t seed) const noexcept;
    float noiseSpiral (float x, float y, std::uint32_t seed) const noexcept;
    /** By the live `noiseAlgorithm`. */
    float noise2D (float x, float y, std::uint32_t seed) const noexcept;
    float noise2DWith (int algorithm, float x, float y, std::uint32_t seed) const noexcept;
    void noise4 (const float* xs, const float* ys, std::uint32_t seed, float* out) const noexcept;

    /** The field angle with the live field values. */
    float flowAngle (float x, float y, int octaves, bool disableSnapping) const;
    /** The field angle with the values of `state`. */
    float flowAngleIn (const ComputeState& state, float x, float y, int octaves, bool disableSnapping) const noexcept;
    float sampleHeightField (float x, float y) const;
    float sampleHeightFieldWithScale (float x, float y, float scale) const;

    //==============================================================================
    // Frames and paint-time tracing
    /** Per-line quantities drawn from the line's random numbers. */
    struct LineParameters
    {
        int steps = 0, octaves = 1;
        float opacity = 0.0f, width = 0.0f, markerSize = 0.0f, drift = 0.0f, stepLength = 2.0f, wobble = 0.0f;
        MarkerType markerType = noMarker;
        bool strokeVisible = true;
    };
    LineParameters lineParameters (const FlowConfig& config, int lineIndex, float driftPhase) const noexcept;
    /** The quantities of the line traced from manual seed `seedIndex` (no start, no wobble). */
    LineParameters seedLineParameters (int seedIndex) const noexcept;
    juce::Point<float> lineStart (const ComputeState& state, const LineParameters& line, int lineIndex,
                                  juce::Rectangle<float> bounds, bool withRotationTerms) const noexcept;

    void computeFrame (ComputedFrame& frame, const ComputeState& state);
    /** Draws a computed frame's lines and markers into its picture (worker). */
    void rasteriseFrame (ComputedFrame& frame, const ComputeState& state) const;
    void paintIsolines (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour);
    juce::Path generateFlowPath (juce::Point<float> start, int steps, float stepLength, int octaves) const;
    juce::Path generateIsolinePath (juce::Point<float> start, int steps, float stepLength, int octaves,
                                    bool disableSnapping, float smoothing) const;
    static juce::Path smoothPath (const juce::Path& path, int passes);

    void paintNoiseVisualization (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour);
    void paintDirectionField (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour);
    void paintGrayscaleNoise (juce::Graphics& g, juce::Rectangle<float> area);
    void paintColorCodedNoise (juce::Graphics& g, juce::Rectangle<float> area);

    //==============================================================================
    // Interaction and overlays
    /** The style menu, opened at `screenPosition` (the pointer of the click that asked for it). */
    void showStyleMenu (juce::Point<int> screenPosition);
    juce::PopupMenu buildStyleMenu() const;
    void handleStyleMenuResult (int result);
    void showFlowSettingsPanel();
    void togglePerformanceMetrics();
    void drawMarker (juce::Graphics& g, float x, float y, float size, juce::Colour colour, float thickness, MarkerType type) const;
    void paintManualSeeds (juce::Graphics& g, juce::Colour colour) const;
    void paintManualSeedLines (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour) const;
    int findNearestManualSeed (juce::Point<float> position, float maxDistance) const;
    void clearManualSeeds();
    /** One paint's duration into the statistics (the running mean spans 100 paints). */
    void recordPaintTime (double ms);
    juce::String performanceText() const;
    /** Where the performance overlay is drawn: inside the drawing area's bottom-left corner. */
    juce::Rectangle<float> metricsOverlayBounds() const;

    //==============================================================================
    qsCustomLookAndFeel& lookAndFeel;
    juce::Component::SafePointer<juce::DocumentWindow> flowSettingsWindow;
    juce::AudioProcessorValueTreeState* apvts = nullptr;
    ArtStyle style = ArtStyle::flow;
    std::vector<juce::Rectangle<int>> excludedRegions;
    juce::RectangleList<int> cachedClipRegion;
    bool clipRegionDirty = true;
    FlowConfig flowConfig;

    float phase = 0.0f;
    const float phaseSpeed = 0.015f;
    juce::uint32 lastTickMs = 0;
    std::array<std::uint32_t, 32> seeds {};

    float fieldOffsetX = 0.0f, fieldOffsetY = 0.0f, fieldScale = 1.0f, fieldRotation = 0.0f;
    float fieldAmplitude = 0.5f, fieldFrequency = 0.5f;
    float influenceOffsetX = 0.0f, influenceOffsetY = 0.0f, influenceScale = 1.0f, influenceRotation = 0.0f;
    float influenceAmplitude = 0.5f, influenceFrequency = 0.5f;
    bool firstTick = true;
    float rotationCos = 1.0f, rotationSin = 0.0f;
    juce::Point<float> pivot;
    float driftPhase = 0.0f;

    std::array<std::array<float, randomsPerLine>, maxLines> lineRandoms {};
    std::array<std::uint8_t, 512> permutation {};
    std::array<float, 256> valueTable {};

    /** The tree's ranged parameters in order with their six weights (sin (0.13 k) …), taken
        once when the tree is set: a tick then only multiplies and adds. */
    struct Influence
    {
        juce::RangedAudioParameter* parameter = nullptr;
        std::array<double, 6> weights {};
    };
    std::vector<Influence> influences;

    std::vector<juce::Point<float>> manualSeeds;
    int draggedSeedIndex = -1;

    bool showPerformanceMetrics = false;
    double lastPaintMs = 0.0, averagePaintMs = 0.0, maxPaintMs = 0.0;
    int paintCount = 0;
    /** The worker draws each frame into an image that paint only copies (the same picture;
        paint then costs one image copy instead of stroking every line). */
    bool rasteriseOnWorker = true;
    /** Repaints the art has asked for itself (ticks, seeds, settings). */
    int repaintRequests = 0;

    /** While only the two slow phases move (no sound, no parameter still gliding, no setting or
        size changed), a tick draws a new frame only once in this many ticks (once a second):
        the field then turns and drifts a line's far end by a pixel or two a frame, and an idle
        editor stops tracing and filling the whole field 25 times a second. Anything else moving
        brings every tick's frame back. */
    static constexpr int restingFrameInterval = 25;
    /** Ticks since the last one that asked for a frame. */
    int ticksSinceFrame = 0;
    /** The output level the last frame was asked with (below 0 before the first). */
    float lastFrameLevel = -1.0f;
    /** A setting, the size or the free area changed since the last frame. */
    bool sceneChanged = true;
    /** Whether the next showing tick asks for a frame (the smoothed field has reached its
        targets when `settled`). */
    bool frameDue (bool settled) const noexcept;

private:
    void requestRepaint();
    void requestRepaint (juce::Rectangle<int> area);
    void updateTimerState();
    /** Traces one line from `start` by the trace direction into `points`. */
    void traceLine (const ComputeState& state, juce::Point<float> start, int steps, float stepLength, int octaves,
                    bool disableSnapping, juce::Rectangle<float> bounds, std::vector<juce::Point<float>>& points,
                    std::vector<juce::Point<float>>& scratch) const;
    void traceRun (const ComputeState& state, juce::Point<float> start, float direction, int steps, float stepLength, int octaves,
                   bool disableSnapping, juce::Rectangle<float> bounds, std::vector<juce::Point<float>>& points) const;
    static bool assemblePath (const std::vector<juce::Point<float>>& points, juce::Rectangle<float> bounds, juce::Path& path);
    /** Fills `line` for line `index` of a frame traced with `state` (flow lines or isolines). */
    void computeLine (ComputedLine& line, const ComputeState& state, int index, std::vector<juce::Point<float>>& points,
                      std::vector<juce::Point<float>>& scratch) const;

    std::array<ComputedFrame, 2> frames;
    std::atomic<int> frontIndex { 0 }, backIndex { 1 };
    std::mutex frameMutex;

    std::unique_ptr<std::thread> workerThread;
    std::atomic<bool> threadRunning { false }, recomputeRequested { false }, shouldStop { false };
    std::atomic<int> framesCompleted { 0 }, framesRequested { 0 };
    std::mutex wakeMutex;
    std::condition_variable wakeCondition;

    ComputeState pendingState;
    std::mutex stateMutex;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterArtComponent)
};

} // namespace qs::gui
