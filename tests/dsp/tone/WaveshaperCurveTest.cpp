/*
 * Pins down the waveshaper's table, its lookups and its saved text. Most tests load a preset or
 * edit the table, then compare `lut` with formulas worked out here, and `f1Lut` with a trapezoid
 * sum over the same entries. The serialization tests turn the text into raw bytes, alter single
 * fields and feed the result back, so they depend on the exact block layout: four header bytes,
 * eight bytes per control point, then the table as floats. The last test edits the curve on one
 * thread while another reads it through `process`.
 */
#include "dsp/tone/WaveshaperCurve.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

using qs::dsp::WaveshaperCurve;

namespace
{
// The tests rely on 1025 entries: 1024 steps of 1/512 cover -1 to 1, so index i stands for x = i /
// 512 - 1, with -1 at 0, zero at 512 and 1 at 1024.
constexpr int N = WaveshaperCurve::tableSize;

// A failed decode marks the test as failed but does not stop it, so the caller still gets a block
// and should check its size before reading at fixed offsets.
juce::MemoryBlock decode (const juce::String& text)
{
    juce::MemoryBlock block;
    EXPECT_TRUE (block.fromBase64Encoding (text));
    return block;
}

juce::String encode (const juce::MemoryBlock& block)
{
    return block.toBase64Encoding();
}

uint8_t byteAt (const juce::MemoryBlock& block, size_t index)
{
    return static_cast<const uint8_t*> (block.getData())[index];
}

// Builds the value from its bytes, lowest first, so the check gives the same answer on a host of
// either byte order. There is no bounds check: offset + 4 must lie within the block.
float floatAt (const juce::MemoryBlock& block, size_t offset)
{
    const auto* b = static_cast<const uint8_t*> (block.getData()) + offset;
    const uint32_t bits = (uint32_t) b[0] | ((uint32_t) b[1] << 8) | ((uint32_t) b[2] << 16) | ((uint32_t) b[3] << 24);
    float v;
    std::memcpy (&v, &bits, sizeof (v));
    return v;
}

// The inverse of `floatAt`: overwrites four bytes in place, lowest first, and never grows the
// block, so the offset must already be inside it.
void putFloat (juce::MemoryBlock& block, size_t offset, float value)
{
    uint32_t bits;
    std::memcpy (&bits, &value, sizeof (bits));
    auto* b = static_cast<uint8_t*> (block.getData()) + offset;
    for (int i = 0; i < 4; ++i)
        b[i] = (uint8_t) ((bits >> (8 * i)) & 0xff);
}

/** The preset curves written out independently, in double precision. */
double reference (int preset, double x)
{
    auto clamp = [] (double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); };
    // Reflects a value at 1 and -1 until it lies between them. For preset 6 at x = 0.9: 3.6
    // becomes 2 - 3.6 = -1.6, then -2 + 1.6 = -0.4.
    auto fold = [] (double v)
    {
        // Strictly greater, so exactly 1 or -1 stays as it is; the Foldback spot values at x =
        // -0.5 and 0.5 depend on that.
        while (std::abs (v) > 1.0)
            v = v > 1.0 ? 2.0 - v : -2.0 - v;
        return v;
    };

    switch (preset)
    {
        case 1:  return std::tanh (1.5 * x);
        case 2:  return clamp (1.5 * x, -0.7, 0.7);
        case 3:  return x >= 0 ? std::tanh (1.2 * x) : 0.9 * std::tanh (1.8 * x);
        case 4:  return x >= 0 ? std::tanh (2.5 * x) : 0.85 * std::tanh (3.5 * x);
        case 5:  return fold (2 * x);
        case 6:  return fold (4 * x);
        case 7:  return x >= 0 ? std::min (1.2 * x, 0.8) : 0.6 * std::tanh (2 * x);
        // `std::round` takes halves away from zero, so the steps are symmetric around 0: x =
        // 0.0625 gives 0.125 and x = -0.0625 gives -0.125.
        case 8:  return std::round (x * 8) / 8;
        case 9:  return std::round (x * 128) / 128;
        case 10: return std::abs (x);
        case 11: return x > 0 ? x : 0.0;
        // The cubic is applied to the magnitude and the sign put back afterwards, which keeps the
        // curve odd.
        case 12: { const double a = std::abs (x), s = 3 * a * a - 2 * a * a * a; return x < 0 ? -s : s; }
        case 13: return 2 / (std::exp (-4 * x) + 1) - 1;
        case 14: return clamp (2 * x * x - 1, -1, 1);
        case 15: return clamp (4 * x * x * x - 3 * x, -1, 1);
        case 16: return std::sin (x * 2.5 * juce::MathConstants<double>::pi);
        case 17: return std::sin (x * juce::MathConstants<double>::pi);
        case 18:
        {
            const double v = 4 * x;
            // Both ends reach their limits: at x = 1, 4 / 5 * 1.2 = 0.96 is cut to 0.9, and at x =
            // -1, -4 / 3.8 = -1.05 is cut to -0.7.
            return v >= 0 ? clamp (v / (std::abs (v) + 1) * 1.2, 0, 0.9) : std::max (v / (std::abs (v) * 0.7 + 1), -0.7);
        }
        case 19:
        {
            // Between -t and t the input passes unchanged. The outer branches subtract the
            // threshold before the tanh and add it back after, so they join the middle part
            // without a jump: at v = 0.33 the tanh term is 0 and the result is 0.33.
            const double v = 3 * x, t = 0.33, k = 1 - t;
            if (v > t) return std::min (std::tanh ((v - t) / k) * k + t, 1.0);
            if (v >= -t) return v;
            return std::max (std::tanh ((v + t) / k) * (-k) - t, -1.0);
        }
        default: return x;
    }
}

// Integrates the table from index 0 to `upTo`. One step is 1/512 wide and its mean height is (a +
// b) / 2, hence the division by 1024. It reads `lut[upTo]`, so `upTo` can be at most 1024.
double trapezoid (const float* lut, int upTo)
{
    double sum = 0.0;
    for (int k = 0; k < upTo; ++k)
        sum += ((double) lut[k] + (double) lut[k + 1]) / 1024.0;
    return sum;
}
} // namespace

//==============================================================================
TEST (WaveshaperCurve, StartsAsSoftClip)
{
    WaveshaperCurve curve;

    EXPECT_EQ (curve.currentPreset, WaveshaperCurve::SoftClip);
    EXPECT_EQ (curve.editMode, 0);
    EXPECT_FALSE (curve.onCurveChanged);
    EXPECT_NEAR (curve.lut[0], std::tanh (-1.5), 1e-6);
    EXPECT_NEAR (curve.lut[0], -0.905148, 1e-6);
    EXPECT_EQ (curve.lut[512], 0.0f);
    EXPECT_NEAR (curve.lut[1024], 0.905148, 1e-6);
    EXPECT_EQ (curve.f1Lut[0], 0.0);
    // The integral starts at the left end and Soft Clip is negative over that half, so the running
    // sum at x = 0 must be below zero.
    EXPECT_LT (curve.f1Lut[512], 0.0);
    EXPECT_DOUBLE_EQ (curve.f1Lut[512], trapezoid (curve.lut, 512));
    EXPECT_EQ (curve.controlPoints.size(), 5u);
}

TEST (WaveshaperCurve, EveryPresetMatchesItsFormula)
{
    WaveshaperCurve curve;

    // Covers 0 to 20. Linear (0) and Custom (20) have no case in `reference` and are compared with
    // its default, the straight line.
    for (int p = 0; p <= 20; ++p)
    {
        curve.loadPreset ((WaveshaperCurve::PresetType) p);
        EXPECT_EQ (curve.currentPreset, p);

        for (int i = 0; i < N; ++i)
        {
            const double x = i / 512.0 - 1.0;
            // ASSERT rather than EXPECT, so a wrong formula stops at its first bad index instead
            // of reporting up to 1025 failures.
            ASSERT_NEAR (curve.lut[i], reference (p, x), 2e-5) << "preset " << p << " index " << i;
            ASSERT_GE (curve.lut[i], -1.0f);
            ASSERT_LE (curve.lut[i], 1.0f);
        }

        EXPECT_DOUBLE_EQ (curve.f1Lut[1024], trapezoid (curve.lut, 1024)) << "preset " << p;
    }
}

TEST (WaveshaperCurve, PresetSpotValues)
{
    WaveshaperCurve curve;

    curve.loadPreset (WaveshaperCurve::Linear);
    EXPECT_EQ (curve.lut[0], -1.0f);
    EXPECT_EQ (curve.lut[512], 0.0f);
    EXPECT_EQ (curve.lut[1024], 1.0f);
    // The areas left and right of zero cancel, -0.5 + 0.5.
    EXPECT_NEAR (curve.f1Lut[1024], 0.0, 1e-12);

    curve.loadPreset (WaveshaperCurve::HardClip);
    EXPECT_FLOAT_EQ (curve.lut[0], -0.7f);
    EXPECT_FLOAT_EQ (curve.lut[1024], 0.7f);

    curve.loadPreset (WaveshaperCurve::Foldback);
    // x = -1 doubles to -2 and folds to -2 + 2 = 0, while x = -0.5 lands exactly on -1 and is not
    // folded.
    EXPECT_EQ (curve.lut[0], 0.0f);
    EXPECT_EQ (curve.lut[256], -1.0f);
    EXPECT_EQ (curve.lut[768], 1.0f);

    curve.loadPreset (WaveshaperCurve::BitCrush4);
    EXPECT_EQ (curve.lut[0], -1.0f);
    EXPECT_EQ (curve.lut[600], 0.125f); // x = 0.171875 -> round (1.375) / 8

    curve.loadPreset (WaveshaperCurve::Rectify);
    EXPECT_EQ (curve.lut[0], 1.0f);
    EXPECT_EQ (curve.lut[256], 0.5f);

    curve.loadPreset (WaveshaperCurve::Cheby2nd);
    // 2 * 0 - 1 = -1 in the middle; at x = -1 the square removes the sign and gives 2 - 1 = 1.
    EXPECT_EQ (curve.lut[512], -1.0f);
    EXPECT_EQ (curve.lut[0], 1.0f);

    curve.loadPreset (WaveshaperCurve::OJD);
    // With v = -3 the lower branch gives tanh (-2.67 / 0.67) * -0.67 - 0.33, about 0.6695 - 0.33 =
    // 0.3395.
    EXPECT_NEAR (curve.lut[0], 0.3395, 1e-4);
    EXPECT_NEAR (curve.lut[1024], 0.99954, 1e-5);
    // The lowest entry is therefore not at the left end but next to the lower threshold: index 456
    // has x = -0.109375 and v = -0.328125, still inside the straight part.
    const float lowest = *std::min_element (std::begin (curve.lut), std::end (curve.lut));
    EXPECT_NEAR (lowest, -0.328, 1e-3);
}

TEST (WaveshaperCurve, PresetControlPoints)
{
    WaveshaperCurve curve;
    // Indexed by preset number, so a preset added or moved needs its count changed at the same
    // position here, and its name in `PresetNames`.
    const size_t counts[] = { 2, 5, 4, 5, 5, 5, 9, 5, 2, 2, 3, 3, 5, 5, 5, 5, 6, 5, 5, 5, 2 };

    for (int p = 0; p <= 20; ++p)
    {
        curve.loadPreset ((WaveshaperCurve::PresetType) p);
        ASSERT_EQ (curve.controlPoints.size(), counts[p]) << "preset " << p;
        EXPECT_EQ (curve.controlPoints.front().x, -1.0f);
        EXPECT_EQ (curve.controlPoints.back().x, 1.0f);
    }

    curve.loadPreset (WaveshaperCurve::HardClip);
    // The knee of the clipped line: 1.5 * x reaches -0.7 at x = -0.7 / 1.5, rounded to -0.467.
    EXPECT_EQ (curve.controlPoints[1], juce::Point<float> (-0.467f, -0.7f));

    curve.loadPreset (WaveshaperCurve::WestCoast);
    EXPECT_EQ (curve.controlPoints[4], juce::Point<float> (0.6f, 0.95f));

    curve.loadPreset (WaveshaperCurve::Custom);
    EXPECT_EQ (curve.controlPoints[0], juce::Point<float> (-1.0f, -1.0f));
}

TEST (WaveshaperCurve, UnknownPresetLoadsIdentityAndKeepsItsValue)
{
    WaveshaperCurve curve;
    curve.loadPreset ((WaveshaperCurve::PresetType) 21);

    EXPECT_EQ (curve.currentPreset, 21);
    // 0.001953125 is 1/512 and exact in binary, so these entries can be compared for equality.
    for (int i = 0; i < N; i += 64)
        EXPECT_EQ (curve.lut[i], (float) i * 0.001953125f - 1.0f);

    EXPECT_EQ (WaveshaperCurve::getPresetName ((WaveshaperCurve::PresetType) 21), "Unknown");
    EXPECT_EQ (WaveshaperCurve::getPresetName ((WaveshaperCurve::PresetType) -1), "Unknown");
}

TEST (WaveshaperCurve, PresetNames)
{
    const char* expected[] = { "Linear",     "Soft Clip",  "Hard Clip",  "Tube Warm", "Tube Drive", "Foldback", "Foldback x2",
                               "Asymmetric", "BitCrush 4", "BitCrush 8", "Rectify",   "Half Rect",  "S-Curve",  "Sigmoid",
                               "Cheby 2nd",  "Cheby 3rd",  "West Coast", "Sine Fold", "Fuzz",       "OJD",      "Custom" };

    for (int p = 0; p <= 20; ++p)
        EXPECT_EQ (WaveshaperCurve::getPresetName ((WaveshaperCurve::PresetType) p), juce::String (expected[p]));
}

//==============================================================================
TEST (WaveshaperCurve, PlainLookup)
{
    WaveshaperCurve curve;

    // Inputs outside -1 to 1 take the nearest end entry; nothing is extrapolated.
    EXPECT_EQ (curve.process (2.0f), curve.lut[1024]);
    EXPECT_EQ (curve.process (1.0f), curve.lut[1024]);
    EXPECT_EQ (curve.process (-3.0f), curve.lut[0]);
    EXPECT_EQ (curve.process (-1.0f), curve.lut[0]);
    EXPECT_EQ (curve.process (0.0f), curve.lut[512]);
    // Not a number fails every ordered comparison, so it needs a defined place in the table; it
    // reads the first entry.
    EXPECT_EQ (curve.process (std::nanf ("")), curve.lut[0]);

    // Half-way between two entries.
    const float x = (100.5f / 512.0f) - 1.0f;
    // (x + 1) * 512 = 100.5, so entries 100 and 101 weigh one half each.
    EXPECT_NEAR (curve.process (x), 0.5f * (curve.lut[100] + curve.lut[101]), 1e-6);
}

TEST (WaveshaperCurve, AntiAliasedLookup)
{
    WaveshaperCurve curve;
    // The state carries the previous input and its F1 value from call to call. A lone
    // `processADAA` call below, with its result dropped, only sets the previous sample for the
    // checked call after it.
    WaveshaperCurve::ADAAState state;

    // The same input twice: the plain lookup of that input.
    curve.processADAA (0.3f, state);
    // With equal inputs the quotient (F1(b) - F1(a)) / (b - a) would be 0 / 0, so the plain lookup
    // must take its place.
    EXPECT_EQ (curve.processADAA (0.3f, state), curve.process (0.3f));
    EXPECT_EQ (state.lastInput, 0.3f);

    // After a reset the first output at 0 is the plain lookup at 0.
    curve.resetADAAState (state);
    EXPECT_EQ (state.lastInput, 0.0f);
    // F1 at input 0 sits at index 512. The reset has to store the value of the curve in use, since
    // a leftover F1 from another curve would spoil the next difference.
    EXPECT_EQ (state.lastF1, curve.f1Lut[512]);
    EXPECT_EQ (curve.processADAA (0.0f, state), curve.process (0.0f));

    // Linear: (F1(0.5) - F1(-0.5)) / 1 = 0.
    curve.loadPreset (WaveshaperCurve::Linear);
    curve.resetADAAState (state);
    curve.processADAA (-0.5f, state);
    EXPECT_NEAR (curve.processADAA (0.5f, state), 0.0f, 1e-6);

    // On Linear the difference quotient between two samples is their mean.
    curve.processADAA (0.2f, state);
    // On the identity F1 is x * x / 2 plus a constant, so (0.18 - 0.02) / (0.6 - 0.2) = 0.4.
    EXPECT_NEAR (curve.processADAA (0.6f, state), 0.4f, 1e-6);

    // Beyond the range F1 continues with the end slopes.
    curve.loadPreset (WaveshaperCurve::HardClip);
    curve.processADAA (1.5f, state);
    // Above 1 the integral grows by the last entry per unit of input: 0.7 * (2.5 - 1.5) / 1 = 0.7.
    // If F1 stopped at its end value, the result would be 0.
    EXPECT_NEAR (curve.processADAA (2.5f, state), 0.7f, 1e-6);
    curve.processADAA (-2.5f, state);
    EXPECT_NEAR (curve.processADAA (-1.5f, state), -0.7f, 1e-6);
}

//==============================================================================
TEST (WaveshaperCurve, StrokeOverTheWholeRange)
{
    WaveshaperCurve curve;
    // The arguments are x and y of the start, then x and y of the end. From 1 down to -1 over 1024
    // steps, entry i becomes 1 - 2 * i / 1024.
    curve.drawStroke (-1.0f, 1.0f, 1.0f, -1.0f);

    EXPECT_EQ (curve.currentPreset, WaveshaperCurve::Custom);
    EXPECT_EQ (curve.lut[0], 1.0f);
    EXPECT_EQ (curve.lut[1024], -1.0f);
    EXPECT_NEAR (curve.lut[512], 0.0f, 1e-6);
    for (int i = 0; i < N; ++i)
        ASSERT_NEAR (curve.lut[i], 1.0f - 2.0f * (float) i / 1024.0f, 1e-6);

    // Shows that the stroke also rebuilt the integral: the falling line's two halves cancel, and
    // the next line checks that `process` already reads the new table.
    EXPECT_NEAR (curve.f1Lut[1024], 0.0, 1e-9);
    EXPECT_NEAR (curve.process (0.5f), -0.5f, 1e-6);
}

TEST (WaveshaperCurve, StrokeOfOnePointWritesItsSecondValue)
{
    WaveshaperCurve curve;
    float before[N];
    std::copy (std::begin (curve.lut), std::end (curve.lut), before);

    // Both ends map to index (0.5 + 1) * 512 = 768. The stroke has no length to interpolate over,
    // so the end value 0.9 is written and 0.2 is dropped.
    curve.drawStroke (0.5f, 0.2f, 0.5f, 0.9f);

    for (int i = 0; i < N; ++i)
    {
        if (i != 768)
        {
            ASSERT_EQ (curve.lut[i], before[i]) << i;
        }
    }

    EXPECT_EQ (curve.lut[768], 0.9f);
    EXPECT_EQ (curve.currentPreset, WaveshaperCurve::Custom);
}

TEST (WaveshaperCurve, StrokeClampsIndicesAndValues)
{
    WaveshaperCurve curve;
    // The left end is index (0.75 + 1) * 512 = 896 and the right end is held at 1024. Entry 895
    // keeps its Soft Clip value of about 0.81, which shows that the stroke does not spill over.
    curve.drawStroke (0.75f, 3.0f, 5.0f, 3.0f); // right end beyond the range, values above 1

    EXPECT_EQ (curve.lut[1024], 1.0f);
    EXPECT_EQ (curve.lut[896], 1.0f);
    EXPECT_LT (curve.lut[895], 1.0f);

    // Reversed direction: the lower index takes its own y.
    curve.drawStroke (0.0f, -0.5f, -0.5f, 0.5f);
    EXPECT_EQ (curve.lut[256], 0.5f);
    EXPECT_EQ (curve.lut[512], -0.5f);
    EXPECT_NEAR (curve.lut[384], 0.0f, 1e-6);
}

TEST (WaveshaperCurve, SetLUTValue)
{
    WaveshaperCurve curve;
    const float before0 = curve.lut[0];

    curve.setLUTValue (1025, 0.0f);
    curve.setLUTValue (-1, 0.0f);
    // An index outside the table changes nothing at all, so the preset must not turn into Custom
    // either.
    EXPECT_EQ (curve.currentPreset, WaveshaperCurve::SoftClip);
    EXPECT_EQ (curve.lut[0], before0);

    curve.setLUTValue (0, 5.0f);
    EXPECT_EQ (curve.lut[0], 1.0f);
    EXPECT_EQ (curve.currentPreset, WaveshaperCurve::Custom);
    // The integral is rebuilt after a single write too: its first step is the mean of entries 0
    // and 1 times 1/512.
    EXPECT_DOUBLE_EQ (curve.f1Lut[1], ((double) curve.lut[0] + (double) curve.lut[1]) / 1024.0);
    EXPECT_EQ (curve.process (-1.0f), 1.0f);

    curve.setLUTValue (1024, -7.0f);
    EXPECT_EQ (curve.lut[1024], -1.0f);
}

TEST (WaveshaperCurve, Smoothing)
{
    WaveshaperCurve curve;
    float before[N];
    std::copy (std::begin (curve.lut), std::end (curve.lut), before);

    curve.smoothLUT (0);
    EXPECT_EQ (curve.currentPreset, WaveshaperCurve::Custom);
    // Zero passes leave the table bit for bit as it was, yet the call above still marks the curve
    // as Custom.
    EXPECT_EQ (0, std::memcmp (before, curve.lut, sizeof (before)));

    curve.loadPreset (WaveshaperCurve::Linear);
    curve.setLUTValue (512, 1.0f);
    curve.smoothLUT (1);
    // The weights are 0.25, 0.5 and 0.25. The neighbours -1/512 and 1/512 cancel, leaving 0.5 * 1.
    EXPECT_FLOAT_EQ (curve.lut[512], 0.5f);
    EXPECT_FLOAT_EQ (curve.lut[511], 0.25f - 1.0f / 512.0f); // 0.25 * (-2/512) + 0.5 * (-1/512) + 0.25 * 1
    EXPECT_EQ (curve.lut[0], -1.0f);
    EXPECT_EQ (curve.lut[1024], 1.0f);

    // Many passes keep the end points and smooth everything towards a straight line.
    curve.loadPreset (WaveshaperCurve::FoldbackX2);
    curve.smoothLUT (9999);
    // FoldbackX2 begins and ends at 0, since -4 folds to 2 and then to 0, and smoothing leaves the
    // end entries alone. Each new value is a weighted mean of old ones, so none can leave -1 to 1.
    EXPECT_EQ (curve.lut[0], 0.0f);
    EXPECT_EQ (curve.lut[1024], 0.0f);
    for (int i = 0; i < N; ++i)
        ASSERT_LE (std::abs (curve.lut[i]), 1.0f);
}

//==============================================================================
TEST (WaveshaperCurve, StringLayoutIsLittleEndian)
{
    WaveshaperCurve curve;
    const auto text = curve.getCurveAsString();

    // JUCE's base64 text starts with the byte count and a dot. Here that is 4 + 8 * 5 + 4 * 1025 =
    // 4144.
    EXPECT_TRUE (text.startsWith ("4144."));
    const auto block = decode (text);
    ASSERT_EQ (block.getSize(), 4144u);
    EXPECT_EQ ((int) block.getSize(), WaveshaperCurve::blockSizeForPoints (5));

    // The header holds the edit mode, the preset and then the number of points in two bytes, low
    // byte first.
    EXPECT_EQ (byteAt (block, 0), 0);
    EXPECT_EQ (byteAt (block, 1), 1);
    EXPECT_EQ (byteAt (block, 2), 5);
    EXPECT_EQ (byteAt (block, 3), 0);

    // -1.0f is 0xbf800000, stored low byte first.
    EXPECT_EQ (byteAt (block, 4), 0x00);
    EXPECT_EQ (byteAt (block, 5), 0x00);
    EXPECT_EQ (byteAt (block, 6), 0x80);
    EXPECT_EQ (byteAt (block, 7), 0xbf);
    EXPECT_EQ (floatAt (block, 8), -0.905f);
    // The y of the fifth point: 4 header bytes, four points of 8 bytes, then 4 more to pass its x.
    EXPECT_EQ (floatAt (block, 4 + 8 * 4 + 4), 0.905f);

    // The table follows the points, so its offset moves with their number: 4 + 8 * 5 = 44 here,
    // but 76 for the nine points of FoldbackX2 below.
    for (int i = 0; i < N; ++i)
        ASSERT_EQ (floatAt (block, 44 + 4 * (size_t) i), curve.lut[i]);

    curve.editMode = 2;
    curve.loadPreset (WaveshaperCurve::FoldbackX2);
    const auto block2 = decode (curve.getCurveAsString());
    EXPECT_EQ (block2.getSize(), (size_t) (8 * 9 + 4104));
    EXPECT_EQ (byteAt (block2, 0), 2);
    EXPECT_EQ (byteAt (block2, 1), 6);
    EXPECT_EQ (byteAt (block2, 2), 9);
}

TEST (WaveshaperCurve, RoundTripIsBitIdenticalAndNotifies)
{
    WaveshaperCurve source;
    source.loadPreset (WaveshaperCurve::Sigmoid);
    source.drawStroke (-0.3f, 0.8f, 0.1f, -0.2f);
    source.smoothLUT (3);
    source.editMode = 1;

    WaveshaperCurve target;
    int calls = 0;
    target.onCurveChanged = [&] { ++calls; };
    target.setCurveFromString (source.getCurveAsString());

    EXPECT_EQ (calls, 1);
    EXPECT_EQ (target.editMode, 1);
    EXPECT_EQ (target.currentPreset, WaveshaperCurve::Custom);
    EXPECT_EQ (target.controlPoints, source.controlPoints);
    EXPECT_EQ (0, std::memcmp (source.lut, target.lut, sizeof (source.lut)));
    // The block has no room for the integral, so the restore computes it again from the table;
    // identical bits mean both ways sum alike.
    EXPECT_EQ (0, std::memcmp (source.f1Lut, target.f1Lut, sizeof (source.f1Lut)));
    EXPECT_EQ (target.process (0.37f), source.process (0.37f));
    EXPECT_EQ (target.getCurveAsString(), source.getCurveAsString());

    // Soft Clip as well.
    WaveshaperCurve softClip, restored;
    // Starts from another preset, so that a restore that did nothing could not pass.
    restored.loadPreset (WaveshaperCurve::Linear);
    restored.setCurveFromString (softClip.getCurveAsString());
    EXPECT_EQ (restored.currentPreset, 1);
    EXPECT_EQ (0, std::memcmp (softClip.lut, restored.lut, sizeof (softClip.lut)));
}

TEST (WaveshaperCurve, RestoredTableValuesAreLimitedToTheCurvesRange)
{
    WaveshaperCurve curve;
    auto block = decode (curve.getCurveAsString());
    auto* bytes = static_cast<uint8_t*> (block.getData());
    bytes[0] = 7;   // edit mode, not validated
    bytes[1] = 200; // preset, not validated
    // Byte 44 is entry 0, as Soft Clip has five points. The three values are one above the range,
    // one below it and one that is no number.
    putFloat (block, 44, 3.0f);
    putFloat (block, 44 + 4 * 1024, -2.5f);
    putFloat (block, 44 + 4 * 256, std::numeric_limits<float>::quiet_NaN());

    curve.setCurveFromString (encode (block));
    EXPECT_EQ (curve.editMode, 7);
    EXPECT_EQ (curve.currentPreset, 200);
    EXPECT_EQ (curve.lut[0], 1.0f);
    EXPECT_EQ (curve.lut[1024], -1.0f);
    // Entry 256 falls back to its own x, 256 / 512 - 1 = -0.5.
    EXPECT_EQ (curve.lut[256], -0.5f) << "not a number: the straight line's value";
    EXPECT_EQ (curve.process (-1.0f), 1.0f);
}

TEST (WaveshaperCurve, BytesBeyondTheTableAreIgnored)
{
    WaveshaperCurve source;
    source.loadPreset (WaveshaperCurve::TubeDrive);
    auto block = decode (source.getCurveAsString());
    // The number of points fixes where the table ends, so the size check is a minimum: 4147 bytes
    // load just as 4144 do.
    block.append ("\x11\x22\x33", 3);

    WaveshaperCurve target;
    int calls = 0;
    target.onCurveChanged = [&] { ++calls; };
    target.setCurveFromString (encode (block));

    EXPECT_EQ (calls, 1);
    EXPECT_EQ (target.currentPreset, WaveshaperCurve::TubeDrive);
    EXPECT_EQ (0, std::memcmp (source.lut, target.lut, sizeof (source.lut)));
}

TEST (WaveshaperCurve, BadTextLoadsSoftClipWithoutNotifying)
{
    // This curve hides the function of the same name within the test; it supplies the untouched
    // Soft Clip table to compare with.
    WaveshaperCurve reference;
    WaveshaperCurve fuzz;
    fuzz.loadPreset (WaveshaperCurve::Fuzz);
    const auto fuzzText = fuzz.getCurveAsString();

    // The last rows declare more bytes than their characters carry: none supplied, a whole
    // curve's worth less one character, or a count beyond any curve in front of a whole curve.
    const juce::String bad[] = { "", "no dot here", "3.AAAA", "0.", "-5.abcdef", "-2000000000.abc",
                                 "4104.", fuzzText.dropLastCharacters (1),
                                 "2000000000" + fuzzText.fromFirstOccurrenceOf (".", true, false) };

    for (const auto& text : bad)
    {
        SCOPED_TRACE (text.substring (0, 40));
        WaveshaperCurve curve;
        // Rectify differs from the expected result, so the checks below show that the bad text
        // really replaced the curve.
        curve.loadPreset (WaveshaperCurve::Rectify);
        int calls = 0;
        curve.onCurveChanged = [&] { ++calls; };

        curve.setCurveFromString (text);

        EXPECT_EQ (calls, 0);
        EXPECT_EQ (curve.currentPreset, WaveshaperCurve::SoftClip);
        EXPECT_EQ (curve.editMode, 0);
        EXPECT_EQ (0, std::memcmp (reference.lut, curve.lut, sizeof (reference.lut)));
        EXPECT_EQ (curve.controlPoints.size(), 5u);
    }
}

TEST (WaveshaperCurve, TooShortForItsPointsLoadsSoftClipButKeepsEditMode)
{
    WaveshaperCurve source;
    source.editMode = 2;
    source.loadPreset (WaveshaperCurve::Foldback);
    auto block = decode (source.getCurveAsString());
    // Foldback has five points, so this leaves 4143 bytes, one short of the minimum for that
    // count.
    block.setSize (block.getSize() - 1); // 4104 + 8N - 1

    WaveshaperCurve curve;
    curve.loadPreset (WaveshaperCurve::Linear);
    int calls = 0;
    curve.onCurveChanged = [&] { ++calls; };
    curve.setCurveFromString (encode (block));

    EXPECT_EQ (calls, 0);
    EXPECT_EQ (curve.currentPreset, WaveshaperCurve::SoftClip);
    // The header was readable, so its edit mode is kept although the preset and the table are not.
    EXPECT_EQ (curve.editMode, 2);
    EXPECT_NEAR (curve.lut[0], std::tanh (-1.5), 1e-6);

    // A point count that the block cannot hold.
    auto block2 = decode (source.getCurveAsString());
    // 261 points would need 8 * 261 + 4104 = 6192 bytes, more than the 4144 present. The count has
    // to be checked against the size before any point is read.
    static_cast<uint8_t*> (block2.getData())[3] = 1; // N = 5 + 256
    curve.loadPreset (WaveshaperCurve::Linear);
    curve.setCurveFromString (encode (block2));
    EXPECT_EQ (calls, 0);
    EXPECT_EQ (curve.currentPreset, WaveshaperCurve::SoftClip);
}

//==============================================================================
TEST (WaveshaperCurve, AudioSideSeesWholeTablesOnly)
{
    // The editing thread flips between two presets while the audio side reads; every read must
    // come from one of the two complete tables.
    WaveshaperCurve curve;
    curve.loadPreset (WaveshaperCurve::Linear);

    // The lookup falls between entries 972 and 973. If one came from each table, the result would
    // match neither: 0.2 * 0.7 + 0.8 * 0.9004 is about 0.86, against 0.7 and 0.9.
    const float x = 0.9f;
    const float linear = 0.9f;
    WaveshaperCurve probe;
    probe.loadPreset (WaveshaperCurve::HardClip);
    const float hardClip = probe.process (x);
    // Must come before the thread starts: a failed ASSERT returns from the test, and destroying a
    // `std::thread` that was not joined ends the program.
    ASSERT_NE (linear, hardClip);

    std::atomic<bool> stop { false };
    std::thread editor ([&]
    {
        // The last round, i = 1999, is odd and loads Linear; the final check of the test depends
        // on this.
        for (int i = 0; i < 2000; ++i)
            curve.loadPreset (i % 2 == 0 ? WaveshaperCurve::HardClip : WaveshaperCurve::Linear);
        stop = true;
    });

    int mismatches = 0;
    long reads = 0;
    // Reads at least 1000 times even if the editor finishes first, so a slow start of this loop
    // cannot leave the test without reads.
    while (! stop.load() || reads < 1000)
    {
        const float y = curve.process (x);
        if (std::abs (y - linear) > 1e-6f && std::abs (y - hardClip) > 1e-6f)
            ++mismatches;
        ++reads;
    }

    // Joined before the last check, so that the final edit is complete and visible to this thread.
    editor.join();
    EXPECT_EQ (mismatches, 0);

    // The last edit is the one in force afterwards.
    EXPECT_NEAR (curve.process (x), linear, 1e-6);
}
