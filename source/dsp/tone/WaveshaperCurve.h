#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <functional>
#include <vector>

namespace qs::dsp
{

/** The drawable transfer curve y = f(x) of the multiband saturator.

    The curve is a table of 1025 output values over the input range -1..1 (x_i = i / 512 - 1)
    together with its running integral, which the anti-aliased lookup (first-order
    anti-derivative anti-aliasing) uses. It offers 21 built-in curves, three freehand edits for
    the curve editor and a text form that the host state, the preset block and the comparison
    slots store.

    Threads: `lut`, `f1Lut`, `controlPoints`, `editMode` and `currentPreset` belong to the
    message thread (editor, slot and state code); the editing operations and the text form are
    serialised by a lock that the audio thread never takes. Every operation that changes the
    table ends by copying table and integral into a spare buffer of a three-buffer set and
    publishing it with one atomic exchange. `process`, `processADAA` and `resetADAAState` run on
    one audio thread only; each call picks up the newest published buffer (one atomic load, an
    exchange only when something new is there) and never sees a half-written table. */
class WaveshaperCurve
{
public:
    static constexpr int tableSize = 1025;
    static constexpr int centreIndex = 512;
    static constexpr int numBuiltInPresets = 20;

    /** Built-in curves; the values are stored in the curve string and shown by the editor's
        combo box as id = value + 1. Any other value loads the identity curve. */
    enum PresetType : int
    {
        Linear = 0,
        SoftClip = 1,
        HardClip = 2,
        TubeWarm = 3,
        TubeDrive = 4,
        Foldback = 5,
        FoldbackX2 = 6,
        Asymmetric = 7,
        BitCrush4 = 8,
        BitCrush8 = 9,
        Rectify = 10,
        HalfRect = 11,
        SCurve = 12,
        Sigmoid = 13,
        Cheby2nd = 14,
        Cheby3rd = 15,
        WestCoast = 16,
        SineFold = 17,
        Fuzz = 18,
        OJD = 19,
        Custom = 20
    };

    /** Anti-aliasing memory of one band and channel, owned by the saturator. */
    struct ADAAState
    {
        float lastInput = 0.0f;
        double lastF1 = 0.0;
    };

    /** Starts as Soft Clip with edit mode 0 and no change callback. */
    WaveshaperCurve();

    /** Called after a curve string has been restored successfully, on the thread that restored
        it; nothing else calls it. */
    std::function<void()> onCurveChanged;

    /** Output value at x_i = i / 512 - 1 (message-thread copy; the editor draws from it). */
    float lut[tableSize] {};

    /** Running trapezoid integral of `lut` from x = -1, rebuilt by every change of `lut`. */
    double f1Lut[tableSize] {};

    /** The points stored with a preset and carried by the curve string; not used to compute
        the table. */
    std::vector<juce::Point<float>> controlPoints;

    /** Mode of the curve editor (0..2); only stored and serialised here. Atomic: host threads
        save and restore it while the editor may change it. */
    std::atomic<int> editMode { 0 };

    /** The last preset loaded; Custom after any freehand edit. */
    std::atomic<int> currentPreset { SoftClip };

    //==============================================================================
    // Audio thread (a single one).

    /** Plain table lookup with linear interpolation; inputs beyond +-1 give the end values. */
    float process (float x) const noexcept;

    /** Anti-aliased lookup: (F1(x) - F1(x1)) / (x - x1), the plain lookup at the midpoint when
        x and x1 are too close; updates `state`. */
    float processADAA (float x, ADAAState& state) const noexcept;

    /** Sets the state to input 0 on the current curve. */
    void resetADAAState (ADAAState& state) const noexcept;
    /** Brings lastF1 in line with lastInput, as processADAA would have left it, after a run
        that only recorded the inputs. */
    void settleADAAState (ADAAState& state) const noexcept;

    //==============================================================================
    // Message thread.

    /** Sets one entry, clamped to -1..1; indices outside 0..1024 change nothing at all. */
    void setLUTValue (int index, float value);

    /** Draws a straight line between two points (x, y in -1..1) into the table. */
    void drawStroke (float x1, float y1, float x2, float y2);

    /** Runs `passes` passes of a 1-2-1 smoothing kernel over the interior entries. */
    void smoothLUT (int passes);

    /** Fills table and control points from a built-in curve; does not call `onCurveChanged`. */
    void loadPreset (PresetType type);

    /** Display name of a preset, "Unknown" outside 0..20. */
    static juce::String getPresetName (PresetType type);

    /** Base64 text (juce::MemoryBlock form) of a little-endian block: edit mode (1 byte),
        preset (1 byte), point count N (uint16), N pairs of float32, 1025 float32 table values;
        8N + 4104 bytes. */
    juce::String getCurveAsString() const;

    /** Restores a string of getCurveAsString(); empty, undecodable (its characters carrying
        fewer bytes than its count) or too short text loads Soft Clip instead. Points and table values are limited to -1..1; a table value that is
        not finite takes the straight line's value (x). Calls `onCurveChanged` only on success. */
    void setCurveFromString (const juce::String& text);

    /** Rebuilds `f1Lut` from `lut` and hands both to the audio side. Every operation above
        does this itself; code that writes `lut` directly calls it afterwards. */
    void computeAntiderivativeLUTs();

    /** Copies the table under the edit lock, for readers off the message thread. */
    void copyTable (float* destination) const;

    /** Size in bytes of the block behind the curve string for a given number of points. */
    static constexpr int blockSizeForPoints (int numPoints) noexcept { return 8 * numPoints + 4 * tableSize + 4; }

private:
    struct Table
    {
        float lut[tableSize] {};
        double f1[tableSize] {};
    };

    static float lookup (const Table& table, float x) noexcept;
    static double lookupF1 (const Table& table, float x) noexcept;

    /** The newest published table; only the audio thread calls this. */
    const Table& audioTable() const noexcept;

    void markCustomAndRebuild();
    void publish() noexcept;

    static constexpr int freshFlag = 4;
    static constexpr int indexMask = 3;

    Table tables[3];
    int writeIndex = 2;                         // spare buffer, owned by the editing side
    mutable std::atomic<int> middleIndex { 1 }; // last published buffer, with freshFlag until taken
    mutable int readIndex = 0;                  // buffer in use by the audio thread

    juce::CriticalSection editLock;

    JUCE_DECLARE_NON_COPYABLE (WaveshaperCurve)
};

} // namespace qs::dsp
