#pragma once

#include <array>

namespace qs::gui
{

/** Which picture the parameter art draws. */
enum FlowMode : int
{
    flowLines = 0,
    isolines = 1
};

/** Marker shape drawn at the start of a flow line and at the end of a seed line; `randomMarker`
    never reaches the drawing: each line replaces it by one of the shapes 1 … 7. */
enum MarkerType : int
{
    noMarker = 0,
    filledCircle,
    circleOutline,
    filledSquare,
    squareOutline,
    filledDiamond,
    diamondOutline,
    diamondWithDot,
    randomMarker
};

enum StartZone : int
{
    startOutside = 0,
    startInside = 1
};

enum TraceDirection : int
{
    traceForward = 0,
    traceBackward = 1,
    traceBoth = 2
};

enum NoiseView : int
{
    noNoiseView = 0,
    directionFieldView,
    grayscaleView,
    colorCodedView
};

enum NoiseAlgorithm : int
{
    permutationNoise = 0,
    hashNoise,
    simplexNoise,
    ridgedNoise,
    turbulentNoise,
    cellularNoise,
    blockyNoise,
    spiralNoise
};

enum PivotMode : int
{
    pivotOrigin = 0,
    pivotBoundsCentre,
    pivotCustom,
    pivotRandomBounds,
    pivotRandomScreen
};

/** The names the settings window shows for each value (index = value). */
namespace flowtext
{
    inline constexpr std::array<const char*, 2> modes { "Flow Lines", "Isolines (Contours)" };
    inline constexpr std::array<const char*, 9> markerTypes { "None", "Filled Circle", "Circle Outline", "Filled Square", "Square Outline",
                                                              "Filled Diamond", "Diamond Outline", "Diamond with Dot", "Random" };
    inline constexpr std::array<const char*, 2> startZones { "Outside (perimeter)", "Inside (random)" };
    inline constexpr std::array<const char*, 3> traceDirections { "Forward", "Backward", "Both" };
    inline constexpr std::array<const char*, 4> noiseViews { "None", "Direction Field", "Grayscale", "Color-Coded" };
    inline constexpr std::array<const char*, 8> noiseAlgorithms { "Permutation (Fast)", "Hash (Structured)", "Simplex (Smooth)", "Ridged (Mountains)",
                                                                  "Turbulent (Chaotic)", "Cellular (Organic)", "Blocky (Digital)", "Spiral (Pattern)" };
    inline constexpr std::array<const char*, 5> pivotModes { "Origin (0,0)", "Bounds Center", "Custom X/Y", "Random (Bounds)", "Random (Screen)" };
} // namespace flowtext

/** Every setting of the parameter art. A plain record: the art holds one by value, copies it
    into its worker's snapshot on every tick, and the flow settings window edits it in place.
    Nothing here keeps a minimum below its maximum; the window's slider ranges are the only
    bounds. Fields marked "unused" are kept, copied and editable, but nothing draws from them.
    Message thread (the worker reads only its own copy). */
struct FlowConfig
{
    FlowMode mode = flowLines;
    int lineCount = 64;
    int stepsMin = 256;
    int stepsMax = 256;
    float opacityMin = 0.8f;
    float opacityMax = 1.0f;
    float widthMin = 1.0f; // px
    float widthMax = 1.0f;
    float markerSizeMin = 2.0f; // px, marker radius
    float markerSizeMax = 4.0f;
    int octavesMin = 3;
    int octavesMax = 3;
    float driftMin = 0.1f;
    float driftMax = 0.5f;
    MarkerType markerType = randomMarker;
    float markerOnlyChance = 0.0f; // a line whose own random number lies below it is not stroked
    float positionInfluence = 1.0f;
    float rotationInfluence = 1.0f;
    float scaleInfluence = 1.0f;
    float seedPositionInfluence = 1.0f;
    float offsetX = 0.0f; // px
    float offsetY = 0.0f;
    float baseRotation = 0.0f; // degrees
    float baseScale = 2.0f;
    float curvinessMin = 0.0f;
    float curvinessMax = 0.2f;
    bool disableSnapping = false;
    StartZone startZone = startInside;
    TraceDirection traceDirection = traceForward;
    float margin = 50.0f; // px around the tracing bounds for perimeter starts
    float randomness = 0.5f;
    NoiseView noiseView = noNoiseView;
    NoiseAlgorithm noiseAlgorithm = hashNoise;
    float timeOffset = 0.0f; // the art replaces it by a random value in [-1, 1)
    PivotMode pivotMode = pivotBoundsCentre;
    float pivotX = 0.0f; // px
    float pivotY = 0.0f;
    int contourCount = 12;          // unused
    float contourSpacing = 0.08f;   // unused
    float isoWidthMin = 0.5f;       // unused
    float isoWidthMax = 1.5f;       // unused
    float isoOpacityMin = 0.3f;     // unused
    float isoOpacityMax = 0.8f;     // unused
    int isoResolution = 8;          // unused
    int isoOctaves = 3;             // height field
    float isoNoiseScale = 0.003f;   // height field
    bool closedOnly = false;        // unused
    float audioAmount = 0.5f;       // unused
    float audioBreathing = 0.5f;    // unused
    float audioRotation = 0.3f;     // unused
    float audioDrift = 0.2f;        // unused
    float flowSpeed = 0.3f;         // unused
    float rippleSpeed = 0.5f;       // unused
    float rippleStrength = 0.4f;    // unused
    float waveSpeed = 0.4f;         // unused
    float waveWidth = 0.3f;         // unused
    float audioRipple = 0.5f;       // unused
    float audioPulse = 0.5f;        // unused
    float audioThickness = 0.5f;    // unused
    bool isoDisableSnapping = false;
    float isoSmoothing = 0.0f;
    bool outsideOnly = false;       // unused
};

} // namespace qs::gui
