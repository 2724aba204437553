/*
 * Turns a waveshaping curve into lookup tables and evaluates them per sample, with or without
 * anti-derivative anti-aliasing. Edits, presets and restored strings fill `lut` under `editLock`,
 * then rebuild the running integral and pass both to the audio side through a rotation of three
 * buffers. The audio calls fetch the newest published buffer first and read only from it, so they
 * take no lock. Freehand edits mark the curve Custom, while preset loading and string restoring go
 * straight to the integral step and keep their preset number. A string that cannot be restored
 * falls back to Soft Clip.
 */
#include "dsp/tone/WaveshaperCurve.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace qs::dsp
{

namespace
{
constexpr int lastIndex = WaveshaperCurve::tableSize - 1; // 1024

/** Largest block a curve string can describe (65535 points); bytes beyond are never read. */
constexpr int largestUsefulBlock = WaveshaperCurve::blockSizeForPoints (65535);

// Infinities end at the nearer limit through the comparisons, but NaN would fail both of them and
// pass through, so it is turned into 0 first.
float clampUnit (float v) noexcept
{
    if (std::isnan (v))
        return 0.0f;

    return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
}

float clampTo (float v, float lo, float hi) noexcept
{
    return v < lo ? lo : (v > hi ? hi : v);
}

/** Reflects at +-1 until the value lies in -1..1. */
float fold (float v) noexcept
{
    // Each pass takes 2 off the magnitude and flips the side: 4 becomes -2, then 0. The argument
    // must be finite and small for the loop to end soon; presetValue passes at most 4 in size.
    while (std::abs (v) > 1.0f)
        v = v > 1.0f ? 2.0f - v : -2.0f - v;

    return v;
}

/** Table index of an input position: half away from zero, limited to 0..1024. */
int indexForX (float x) noexcept
{
    const float p = (x + 1.0f) * 0.5f * 1024.0f;

    // Written as a negated comparison so that NaN also lands on index 0. Together with the upper
    // check it keeps the cast to int away from values an int cannot hold.
    if (! (p > 0.0f))
        return 0;

    if (p >= (float) lastIndex)
        return lastIndex;

    return juce::jlimit (0, lastIndex, (int) std::round (p));
}

// Evaluates a built-in curve for x in -1..1. Each formula then stays within -1..1, which is why
// loadPreset stores the results without clamping them.
float presetValue (int type, float x) noexcept
{
    switch (type)
    {
        case WaveshaperCurve::Linear:
            return x;

        case WaveshaperCurve::SoftClip:
            return std::tanh (1.5f * x);

        case WaveshaperCurve::HardClip:
            return clampTo (1.5f * x, -0.7f, 0.7f);

        // The halves have different slopes at zero, 1.2 above and 0.9 * 1.8 = 1.62 below, so the
        // curve is not symmetric and bends at the origin.
        case WaveshaperCurve::TubeWarm:
            return x >= 0.0f ? std::tanh (1.2f * x) : 0.9f * std::tanh (1.8f * x);

        case WaveshaperCurve::TubeDrive:
            return x >= 0.0f ? std::tanh (2.5f * x) : 0.85f * std::tanh (3.5f * x);

        case WaveshaperCurve::Foldback:
            return fold (2.0f * x);

        case WaveshaperCurve::FoldbackX2:
            return fold (4.0f * x);

        case WaveshaperCurve::Asymmetric:
            return x >= 0.0f ? std::min (1.2f * x, 0.8f) : 0.6f * std::tanh (2.0f * x);

        // Rounds to steps of 1/8: x = 0.3 gives 2.4, rounded to 2, so 0.25. The finer variant
        // below has steps of 1/128, which is four table entries per step.
        case WaveshaperCurve::BitCrush4:
            return std::round (x * 16.0f * 0.5f) * 0.125f;

        case WaveshaperCurve::BitCrush8:
            return std::round (x * 256.0f * 0.5f) * 0.0078125f;

        case WaveshaperCurve::Rectify:
            return std::abs (x);

        case WaveshaperCurve::HalfRect:
            return x > 0.0f ? x : 0.0f;

        case WaveshaperCurve::SCurve:
        {
            const float a = std::abs (x);
            const float s = 3.0f * a * a - 2.0f * a * a * a;
            return x < 0.0f ? -s : s;
        }

        case WaveshaperCurve::Sigmoid:
            return 2.0f / (std::exp (-4.0f * x) + 1.0f) - 1.0f;

        // 2x² - 1, so an input of 0 gives -1, not 0. In exact arithmetic the polynomial stays
        // within -1..1 for this input range; the clamp only catches rounding.
        case WaveshaperCurve::Cheby2nd:
            return clampTo (x * (x + x) - 1.0f, -1.0f, 1.0f);

        case WaveshaperCurve::Cheby3rd:
            return clampTo (4.0f * x * x * x - 3.0f * x, -1.0f, 1.0f);

        case WaveshaperCurve::WestCoast:
            return std::sin (x * 2.5f * 3.1415927f);

        case WaveshaperCurve::SineFold:
            return std::sin ((x + x) * 1.5707964f);

        case WaveshaperCurve::Fuzz:
        {
            const float v = 4.0f * x;

            // The upper half reaches its 0.9 limit at v = 3 (x = 0.75), where 3 / 4 * 1.2 = 0.9.
            // The lower half flattens at -0.7 much earlier, near x = -0.34.
            if (v >= 0.0f)
                return clampTo (v / (std::abs (v) + 1.0f) * 1.2f, 0.0f, 0.9f);

            return std::max (v / (std::abs (v) * 0.7f + 1.0f), -0.7f);
        }

        case WaveshaperCurve::OJD:
        {
            // The lower branch scales by -k, so the curve turns up again below x = -0.11.
            const float v = 3.0f * x;
            const float t = 0.33f;
            const float k = 1.0f - t;

            // Above the knee at x = 0.11, tanh is scaled by k outside and 1/k inside, so it joins
            // the straight part with the same value and a slope of 1 in v. It levels off towards t
            // + k = 1.
            if (v > t)
                return std::min (std::tanh ((v - t) / k) * k + t, 1.0f);

            if (v >= -t)
                return v;

            return std::max (std::tanh ((v + t) / k) * (-k) - t, -1.0f);
        }

        default:
            return x;
    }
}

// These points are literals independent of the formulas in presetValue. loadPreset fills the table
// from the formulas alone, so changing a point here does not change the sound, and changing a
// formula does not move the points.
std::vector<juce::Point<float>> presetPoints (int type)
{
    using P = juce::Point<float>;

    switch (type)
    {
        case WaveshaperCurve::SoftClip:   return { P (-1.0f, -0.905f), P (-0.5f, -0.635f), P (0.0f, 0.0f), P (0.5f, 0.635f), P (1.0f, 0.905f) };
        case WaveshaperCurve::HardClip:   return { P (-1.0f, -0.7f), P (-0.467f, -0.7f), P (0.467f, 0.7f), P (1.0f, 0.7f) };
        case WaveshaperCurve::TubeWarm:   return { P (-1.0f, -0.85f), P (-0.5f, -0.58f), P (0.0f, 0.0f), P (0.5f, 0.54f), P (1.0f, 0.83f) };
        case WaveshaperCurve::TubeDrive:  return { P (-1.0f, -0.85f), P (-0.3f, -0.72f), P (0.0f, 0.0f), P (0.3f, 0.68f), P (1.0f, 0.99f) };
        case WaveshaperCurve::Foldback:   return { P (-1.0f, 0.0f), P (-0.5f, -1.0f), P (0.0f, 0.0f), P (0.5f, 1.0f), P (1.0f, 0.0f) };
        case WaveshaperCurve::FoldbackX2: return { P (-1.0f, 0.0f), P (-0.75f, 1.0f), P (-0.5f, 0.0f), P (-0.25f, -1.0f), P (0.0f, 0.0f),
                                                   P (0.25f, 1.0f), P (0.5f, 0.0f), P (0.75f, -1.0f), P (1.0f, 0.0f) };
        case WaveshaperCurve::Asymmetric: return { P (-1.0f, -0.58f), P (-0.5f, -0.46f), P (0.0f, 0.0f), P (0.5f, 0.6f), P (1.0f, 0.8f) };
        case WaveshaperCurve::Rectify:    return { P (-1.0f, 1.0f), P (0.0f, 0.0f), P (1.0f, 1.0f) };
        case WaveshaperCurve::HalfRect:   return { P (-1.0f, 0.0f), P (0.0f, 0.0f), P (1.0f, 1.0f) };
        case WaveshaperCurve::SCurve:     return { P (-1.0f, -1.0f), P (-0.5f, -0.5f), P (0.0f, 0.0f), P (0.5f, 0.5f), P (1.0f, 1.0f) };
        case WaveshaperCurve::Sigmoid:    return { P (-1.0f, -0.96f), P (-0.5f, -0.76f), P (0.0f, 0.0f), P (0.5f, 0.76f), P (1.0f, 0.96f) };
        case WaveshaperCurve::Cheby2nd:   return { P (-1.0f, 1.0f), P (-0.5f, -0.5f), P (0.0f, -1.0f), P (0.5f, -0.5f), P (1.0f, 1.0f) };
        case WaveshaperCurve::Cheby3rd:   return { P (-1.0f, -1.0f), P (-0.5f, 0.5f), P (0.0f, 0.0f), P (0.5f, -0.5f), P (1.0f, 1.0f) };
        case WaveshaperCurve::WestCoast:  return { P (-1.0f, 0.59f), P (-0.6f, -0.95f), P (-0.2f, 0.59f), P (0.2f, -0.59f), P (0.6f, 0.95f), P (1.0f, -0.59f) };
        case WaveshaperCurve::SineFold:   return { P (-1.0f, -0.91f), P (-0.5f, -0.71f), P (0.0f, 0.0f), P (0.5f, 0.71f), P (1.0f, 0.91f) };
        case WaveshaperCurve::Fuzz:       return { P (-1.0f, -0.7f), P (-0.25f, -0.55f), P (0.0f, 0.0f), P (0.25f, 0.7f), P (1.0f, 0.9f) };
        case WaveshaperCurve::OJD:        return { P (-1.0f, -0.85f), P (-0.33f, -0.33f), P (0.0f, 0.0f), P (0.33f, 0.33f), P (1.0f, 0.85f) };
        default:                          return { P (-1.0f, -1.0f), P (1.0f, 1.0f) }; // Linear, the bit crushers, Custom, unknown
    }
}

// Copies the bit pattern through memcpy, which avoids aliasing trouble, and writes the bytes by
// shifts, so the stored order does not depend on the machine. 1.0f is 0x3F800000 and becomes 00 00
// 80 3F.
void writeFloatLE (uint8_t* dest, float value) noexcept
{
    uint32_t bits = 0;
    std::memcpy (&bits, &value, sizeof (bits));
    dest[0] = (uint8_t) (bits & 0xff);
    dest[1] = (uint8_t) ((bits >> 8) & 0xff);
    dest[2] = (uint8_t) ((bits >> 16) & 0xff);
    dest[3] = (uint8_t) ((bits >> 24) & 0xff);
}

float readFloatLE (const uint8_t* src) noexcept
{
    const uint32_t bits = (uint32_t) src[0] | ((uint32_t) src[1] << 8) | ((uint32_t) src[2] << 16) | ((uint32_t) src[3] << 24);
    float value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

/** Decodes a juce::MemoryBlock base64 text ("<byte count>.<6-bit groups>"). Returns the byte
    count declared before the '.', or -1 when there is no '.' or the characters carry fewer
    bytes than the count (or than the useful start of it), which the decoder refuses as damage.
    Counts of 3 or less are returned without decoding; larger counts than any curve can use
    decode only their useful start. */
int decodeCurveBlock (const juce::String& text, juce::MemoryBlock& block)
{
    const int dot = text.indexOfChar ('.');

    if (dot < 0)
        return -1;

    // Text without a leading number counts as 0, so it takes the short-count return below and ends
    // up as a fallback in setCurveFromString.
    const int declared = text.substring (0, dot).getIntValue();

    if (declared <= 3)
        return declared;

    if (declared <= largestUsefulBlock)
        return block.fromBase64Encoding (text) ? declared : -1;

    // Keep only as many encoding characters as the useful bytes need; the decoder skips
    // characters outside '+'..'z' without advancing, so those are kept but not counted.
    const int charsNeeded = (largestUsefulBlock * 8 + 5) / 6;
    auto p = text.getCharPointer() + (dot + 1);
    const auto start = p;
    int counted = 0;

    while (! p.isEmpty() && counted < charsNeeded)
    {
        const auto c = p.getAndAdvance();
        if (c >= 43 && c < 123)
            ++counted;
    }

    // The count in front of the '.' is replaced by the useful size, so the decoder does not size
    // its block from an oversized number in the text. The declared count is still returned; it is
    // above the limit, so it passes the later size check for every possible point count.
    return block.fromBase64Encoding (juce::String (largestUsefulBlock) + "." + juce::String (start, p)) ? declared : -1;
}
} // namespace

//==============================================================================
WaveshaperCurve::WaveshaperCurve()
{
    loadPreset (SoftClip);
}

//==============================================================================
float WaveshaperCurve::lookup (const Table& table, float x) noexcept
{
    if (! (x >= -1.0f)) // below the range (or not a number)
        return table.lut[0];

    const float xc = std::min (x, 1.0f);
    const float p = (xc + 1.0f) * 0.5f * 1024.0f;
    // At x = 1, p is 1024 and the index is held at 1023, so t becomes 1 and the result is the last
    // entry without reading past the table. x = 0.001 gives p = 512.512: index 512, t about 0.512.
    const int i = juce::jlimit (0, lastIndex - 1, (int) p);
    const float t = p - (float) i;

    return table.lut[i] + (table.lut[i + 1] - table.lut[i]) * t;
}

// Beyond ±1 the integral goes on as a straight line with the end value as its slope, matching
// lookup, which holds the end values there. For x = 1.5 it is f1[1024] + 0.5 * lut[1024].
double WaveshaperCurve::lookupF1 (const Table& table, float x) noexcept
{
    if (! (x > -1.0f))
        return (double) (x + 1.0f) * (double) table.lut[0] + table.f1[0];

    if (x >= 1.0f)
        return (double) (x - 1.0f) * (double) table.lut[lastIndex] + table.f1[lastIndex];

    const double p = (double) (x + 1.0f) * 0.5 * 1024.0;
    const int i = juce::jlimit (0, lastIndex - 1, (int) p);

    return table.f1[i] + (table.f1[i + 1] - table.f1[i]) * (p - (double) i);
}

const WaveshaperCurve::Table& WaveshaperCurve::audioTable() const noexcept
{
    // Trades the buffer in use for the published one. The index put back carries no freshFlag, so
    // later calls do only the load until something new is published. With read 0 and middle 6
    // (buffer 2, fresh), the exchange leaves middle 0 and read 2. The acquire side makes the
    // copied table contents visible before they are read.
    if ((middleIndex.load (std::memory_order_acquire) & freshFlag) != 0)
        readIndex = middleIndex.exchange (readIndex, std::memory_order_acq_rel) & indexMask;

    return tables[readIndex];
}

float WaveshaperCurve::process (float x) const noexcept
{
    return lookup (audioTable(), x);
}

float WaveshaperCurve::processADAA (float x, ADAAState& state) const noexcept
{
    // Fetched once per call, so the integral and the midpoint fallback come from the same table
    // even if a new one is published meanwhile.
    const auto& table = audioTable();
    const double f = lookupF1 (table, x);

    // The old values are saved before the state is overwritten, and the state is updated before
    // the branch, so both return paths leave it ready for the next sample.
    const float x1 = state.lastInput;
    const double f1Previous = state.lastF1;
    state.lastInput = x;
    state.lastF1 = f;

    const double d = (double) x - (double) x1;

    // Prevents dividing by zero or nearly zero when the input stands still. On the identity curve,
    // x1 = 0.25 and x = 0.5 give (-0.375 + 0.46875) / 0.25 = 0.375, the midpoint, so the two paths
    // agree there. A NaN difference fails the test too and gets the table's first value from
    // lookup.
    if (std::abs (d) >= 1.0e-10)
        return (float) ((f - f1Previous) / d);

    return lookup (table, (x + x1) * 0.5f);
}

void WaveshaperCurve::settleADAAState (ADAAState& state) const noexcept
{
    // lastInput must already hold the last sample of the run; only the integral is recomputed,
    // from the newest table.
    state.lastF1 = lookupF1 (audioTable(), state.lastInput);
}

void WaveshaperCurve::resetADAAState (ADAAState& state) const noexcept
{
    state.lastInput = 0.0f;
    // Index 512 is exactly x = 0, so the stored integral can be read directly without
    // interpolation.
    state.lastF1 = audioTable().f1[centreIndex];
}

//==============================================================================
void WaveshaperCurve::publish() noexcept
{
    // The caller must hold `editLock`, because `writeIndex` and the editing tables have no other
    // protection between editing threads. The audio side cannot reach this buffer until the
    // exchange below.
    auto& spare = tables[writeIndex];
    std::copy (std::begin (lut), std::end (lut), std::begin (spare.lut));
    std::copy (std::begin (f1Lut), std::end (f1Lut), std::begin (spare.f1));

    // Must follow the copies: its release side makes them visible to the audio thread. The buffer
    // received becomes the next spare, either one the audio thread gave back or an earlier
    // publication it never took, which may simply be overwritten.
    writeIndex = middleIndex.exchange (writeIndex | freshFlag, std::memory_order_acq_rel) & indexMask;
}

// The lock is re-entrant, so the editing methods call this while already holding it.
void WaveshaperCurve::computeAntiderivativeLUTs()
{
    const juce::ScopedLock sl (editLock);

    f1Lut[0] = 0.0;

    for (int k = 0; k < lastIndex; ++k)
        f1Lut[k + 1] = f1Lut[k] + ((double) lut[k] + (double) lut[k + 1]) * (1.0 / 1024.0);

    publish();
}

// Called with `editLock` held, after the table has been changed. loadPreset and setCurveFromString
// bypass it because they set `currentPreset` themselves.
void WaveshaperCurve::markCustomAndRebuild()
{
    currentPreset = Custom;
    computeAntiderivativeLUTs();
}

void WaveshaperCurve::copyTable (float* destination) const
{
    // `destination` must have room for `tableSize` floats. The lock keeps an edit from changing
    // the table halfway through the copy.
    const juce::ScopedLock sl (editLock);
    std::copy (std::begin (lut), std::end (lut), destination);
}

//==============================================================================
void WaveshaperCurve::setLUTValue (int index, float value)
{
    if (index < 0 || index > lastIndex)
        return;

    const juce::ScopedLock sl (editLock);
    lut[index] = clampUnit (value);
    markCustomAndRebuild();
}

void WaveshaperCurve::drawStroke (float x1, float y1, float x2, float y2)
{
    const juce::ScopedLock sl (editLock);

    const int i1 = indexForX (x1);
    const int i2 = indexForX (x2);

    // A stroke within one table entry has no span to divide by, so the end point's y2 is stored
    // and y1 is ignored.
    if (i1 == i2)
    {
        lut[i1] = clampUnit (y2);
    }
    else
    {
        // Orders the ends by index and swaps the y values along with them, so drawing right to
        // left gives the same line. From (0, 0) to (0.5, 1) the entries 512 to 768 are written,
        // both included, and entry 640 gets 0.5.
        const bool firstIsLow = i1 < i2;
        const int lo = firstIsLow ? i1 : i2;
        const int hi = firstIsLow ? i2 : i1;
        const float yLo = firstIsLow ? y1 : y2;
        const float yHi = firstIsLow ? y2 : y1;
        const int span = hi - lo;

        for (int j = 0; j <= span; ++j)
            lut[lo + j] = clampUnit (yLo + ((float) j / (float) span) * (yHi - yLo));
    }

    markCustomAndRebuild();
}

void WaveshaperCurve::smoothLUT (int passes)
{
    const juce::ScopedLock sl (editLock);

    float previous[tableSize];

    for (int pass = 0; pass < passes; ++pass)
    {
        // Every pass reads from a snapshot; otherwise entry i would use the already smoothed i -
        // 1. A lone 1 among zeros becomes 0.25, 0.5, 0.25.
        std::copy (std::begin (lut), std::end (lut), std::begin (previous));

        // The two end entries lack a neighbour and keep their values. The weights add up to 1, so
        // values within -1..1 stay there.
        for (int i = 1; i < lastIndex; ++i)
            lut[i] = 0.25f * previous[i - 1] + 0.5f * previous[i] + 0.25f * previous[i + 1];
    }

    // Runs even when `passes` is 0 or negative: the table is then unchanged, but the curve still
    // becomes Custom.
    markCustomAndRebuild();
}

void WaveshaperCurve::loadPreset (PresetType type)
{
    const juce::ScopedLock sl (editLock);

    currentPreset = (int) type;
    controlPoints.clear();

    for (int i = 0; i < tableSize; ++i)
    {
        // The factor is 1/512, exact in binary, so entry 512 falls on exactly 0 and entry 1024 on
        // exactly 1.
        const float x = (float) i * 0.001953125f - 1.0f;
        lut[i] = presetValue ((int) type, x);
    }

    controlPoints = presetPoints ((int) type);
    computeAntiderivativeLUTs();
}

juce::String WaveshaperCurve::getPresetName (PresetType type)
{
    // The order must follow PresetType, since the value is used as the index. The assertion below
    // checks only the number of names, not their order.
    static const char* const names[] = { "Linear",     "Soft Clip",  "Hard Clip",  "Tube Warm", "Tube Drive", "Foldback",   "Foldback x2",
                                         "Asymmetric", "BitCrush 4", "BitCrush 8", "Rectify",   "Half Rect",  "S-Curve",    "Sigmoid",
                                         "Cheby 2nd",  "Cheby 3rd",  "West Coast", "Sine Fold", "Fuzz",       "OJD",        "Custom" };
    static_assert (std::size (names) == (size_t) Custom + 1);

    const int index = (int) type;

    if (index < 0 || index > Custom)
        return "Unknown";

    return names[index];
}

//==============================================================================
juce::String WaveshaperCurve::getCurveAsString() const
{
    juce::MemoryBlock block;

    {
        const juce::ScopedLock sl (editLock);

        // The count is stored in 16 bits, so points beyond 65535 are left out of the text. Five
        // points give a block of 8 * 5 + 4104 = 4144 bytes.
        const int numPoints = (int) std::min (controlPoints.size(), (size_t) 65535);
        block.setSize ((size_t) blockSizeForPoints (numPoints), true);
        auto* bytes = static_cast<uint8_t*> (block.getData());

        bytes[0] = (uint8_t) (editMode & 0xff);
        bytes[1] = (uint8_t) (currentPreset & 0xff);
        bytes[2] = (uint8_t) (numPoints & 0xff);
        bytes[3] = (uint8_t) ((numPoints >> 8) & 0xff);

        auto* dest = bytes + 4;

        for (int i = 0; i < numPoints; ++i, dest += 8)
        {
            writeFloatLE (dest, controlPoints[(size_t) i].x);
            writeFloatLE (dest + 4, controlPoints[(size_t) i].y);
        }

        for (int i = 0; i < tableSize; ++i, dest += 4)
            writeFloatLE (dest, lut[i]);
    }

    // Encoding works on the finished local block, so it runs after the lock is released.
    return block.toBase64Encoding();
}

void WaveshaperCurve::setCurveFromString (const juce::String& text)
{
    {
        const juce::ScopedLock sl (editLock);

        if (text.isEmpty())
        {
            loadPreset (SoftClip);
            return;
        }

        juce::MemoryBlock block;
        const int declared = decodeCurveBlock (text, block);

        // Covers the -1 of a failed decode as well as counts too small for the four header bytes
        // read below. The early returns leave the whole method, so `onCurveChanged` is not called
        // for a fallback.
        if (declared <= 3)
        {
            loadPreset (SoftClip);
            return;
        }

        const auto* bytes = static_cast<const uint8_t*> (block.getData());

        editMode = (int) bytes[0];
        currentPreset = (int) bytes[1];
        const int numPoints = (int) bytes[2] | ((int) bytes[3] << 8);

        // Checked before any point or table value is read, because the point count comes from the
        // text itself. Bytes 0x2C 0x01 mean 300 points and need 8 * 300 + 4104 = 6504 bytes;
        // surplus bytes are ignored.
        if (declared < blockSizeForPoints (numPoints))
        {
            loadPreset (SoftClip);
            return;
        }

        std::vector<juce::Point<float>> points;
        points.reserve ((size_t) numPoints);

        const auto* src = bytes + 4;

        // Stored numbers come from outside: points and table values are kept inside the
        // curve's -1..1, and a table value that is not finite takes the straight line's value
        // at its place, so a damaged table still passes sound.
        for (int i = 0; i < numPoints; ++i, src += 8)
            points.emplace_back (clampUnit (readFloatLE (src)), clampUnit (readFloatLE (src + 4)));

        // `src` already stands just behind the last point, where the table begins, so this loop
        // depends on the one above having consumed exactly 8 bytes per point.
        for (int i = 0; i < tableSize; ++i, src += 4)
        {
            const float v = readFloatLE (src);
            lut[i] = std::isfinite (v) ? clampUnit (v) : (float) i * 0.001953125f - 1.0f;
        }

        controlPoints = std::move (points);
        computeAntiderivativeLUTs();
    }

    // Called outside the inner scope, so `editLock` is no longer held by this method while the
    // callback runs, and the callback sees the curve already published.
    if (onCurveChanged != nullptr)
        onCurveChanged();
}

} // namespace qs::dsp
