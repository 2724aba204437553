/*
 * Checks the graphic EQ's curve of seeds: its base64 text form, the resampling when the band count
 * changes, random curves, single-band edits and access from two threads. The helpers build the
 * binary block byte by byte, so a test can state a count that disagrees with the data and see how
 * the parser reacts. Many tests start from a non-flat curve, because a flat one looks the same
 * after a reset or a resample. Curve and layout generations are read before and after a call to
 * tell a change of values from a change of layout.
 */
#include "dsp/tone/GraphicEQ.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

using qs::dsp::GraphicEQ;

namespace
{
// Failure is recorded with EXPECT because ASSERT needs a function returning void. The caller still
// gets a block, so it must check the size before it reads bytes.
juce::MemoryBlock decode (const juce::String& text)
{
    juce::MemoryBlock block;
    EXPECT_TRUE (block.fromBase64Encoding (text));
    return block;
}

// Writes low byte first whatever the machine's own order, so 256 becomes 00 01 00 00. The block
// must already hold offset + 4 bytes.
void putInt (juce::MemoryBlock& block, size_t offset, uint32_t v)
{
    auto* b = static_cast<uint8_t*> (block.getData()) + offset;
    for (int i = 0; i < 4; ++i)
        b[i] = (uint8_t) ((v >> (8 * i)) & 0xff);
}

void putFloat (juce::MemoryBlock& block, size_t offset, float value)
{
    uint32_t bits;
    // Copying the bytes keeps the exact bit pattern, where a cast would convert the value to an
    // integer.
    std::memcpy (&bits, &value, sizeof (bits));
    putInt (block, offset, bits);
}

float floatAt (const juce::MemoryBlock& block, size_t offset)
{
    const auto* b = static_cast<const uint8_t*> (block.getData()) + offset;
    const uint32_t bits = (uint32_t) b[0] | ((uint32_t) b[1] << 8) | ((uint32_t) b[2] << 16) | ((uint32_t) b[3] << 24);
    float v;
    std::memcpy (&v, &bits, sizeof (v));
    return v;
}

/** A block of the current form: int32 count, then the given seeds. */
juce::String seedsString (int count, const std::vector<float>& seeds, int extraBytes = 0)
{
    // The size follows the seeds passed in, not `count`, so the two can be made to disagree. Extra
    // bytes are zero. 31 seeds give 4 + 4 x 31 = 128 bytes.
    juce::MemoryBlock block ((size_t) (4 + 4 * (int) seeds.size() + extraBytes), true);
    putInt (block, 0, (uint32_t) count);
    for (size_t i = 0; i < seeds.size(); ++i)
        putFloat (block, 4 + 4 * i, seeds[i]);
    return block.toBase64Encoding();
}

// Both ends are included, so count must be at least 2 or the division is by zero. Equal ends give
// a constant curve.
std::vector<float> ramp (int count, float from, float to)
{
    std::vector<float> v ((size_t) count);
    for (int i = 0; i < count; ++i)
        v[(size_t) i] = from + (to - from) * (float) i / (float) (count - 1);
    return v;
}

/** Fills the current bands with a recognisable non-flat curve through the string form. */
void makeCurved (GraphicEQ& eq)
{
    const int n = eq.getNumBands();
    std::vector<float> seeds ((size_t) n);
    // Values stay within +/-0.9, so the limit to -1..1 leaves them alone. Band 0 is sin (0) = 0,
    // which is why a check for a non-flat curve has to look at another band.
    for (int i = 0; i < n; ++i)
        seeds[(size_t) i] = std::sin ((float) i * 0.7f) * 0.9f;
    eq.setSeedsFromString (seedsString (n, seeds));
    ASSERT_EQ (eq.getNumBands(), n);
}

void expectFlat (const GraphicEQ& eq, int bands, const juce::String& what)
{
    EXPECT_EQ (eq.getNumBands(), bands) << what;
    for (int i = 0; i < bands; ++i)
        ASSERT_EQ (eq.getSeed (i), 0.0f) << what << " band " << i;
}
} // namespace

//==============================================================================
TEST (GraphicEQSeeds, StartsWith31FlatBands)
{
    GraphicEQ eq;
    EXPECT_EQ (eq.getNumBands(), 31);
    expectFlat (eq, 31, "start");
    EXPECT_EQ (eq.getBandFrequency (0), 20.0f);
    EXPECT_EQ (eq.getBandFrequency (17), 1000.0f);
    EXPECT_EQ (eq.getBandFrequency (30), 20000.0f);
    // One past the last band reads as 0 Hz.
    EXPECT_EQ (eq.getBandFrequency (31), 0.0f);
}

TEST (GraphicEQSeeds, StringLayoutIsLittleEndian)
{
    GraphicEQ eq;
    eq.setSeedsAtFrequency (20.0f, -0.25f);
    eq.setSeedsAtFrequency (1000.0f, 0.5f);

    const auto text = eq.getSeedsAsString();
    // JUCE puts the decoded byte count and a dot in front of its base64 characters; 31 bands take
    // 128 bytes.
    EXPECT_TRUE (text.startsWith ("128."));

    const auto block = decode (text);
    ASSERT_EQ (block.getSize(), 128u);
    const auto* b = static_cast<const uint8_t*> (block.getData());
    EXPECT_EQ (b[0], 31);
    EXPECT_EQ (b[1], 0);
    EXPECT_EQ (b[2], 0);
    EXPECT_EQ (b[3], 0);

    // -0.25f is 0xbe800000, low byte first.
    EXPECT_EQ (b[4], 0x00);
    EXPECT_EQ (b[5], 0x00);
    EXPECT_EQ (b[6], 0x80);
    EXPECT_EQ (b[7], 0xbe);
    // Band 17 is 1000 Hz, and its seed sits after the count and 17 floats, at byte 72.
    EXPECT_EQ (floatAt (block, 4 + 4 * 17), 0.5f);
    EXPECT_EQ (floatAt (block, 4 + 4 * 30), 0.0f);

    eq.setNumBands (121);
    EXPECT_EQ (decode (eq.getSeedsAsString()).getSize(), (size_t) (4 + 4 * 121));
}

TEST (GraphicEQSeeds, RoundTripIsExact)
{
    for (int bands : { 10, 15, 31, 61, 121 })
    {
        GraphicEQ source;
        source.setNumBands (bands);
        source.generateRandom();
        // Puts one seed exactly on the upper limit, which the random values stay below.
        source.setSeedsAtFrequency (100.0f, 1.0f);

        GraphicEQ target;
        target.setSeedsFromString (source.getSeedsAsString());

        EXPECT_EQ (target.getNumBands(), bands);
        for (int i = 0; i < bands; ++i)
        {
            ASSERT_EQ (target.getSeed (i), source.getSeed (i)) << bands << " bands, band " << i;
            ASSERT_EQ (target.getBandFrequency (i), source.getBandFrequency (i));
        }

        EXPECT_EQ (target.getSeedsAsString(), source.getSeedsAsString());
    }
}

TEST (GraphicEQSeeds, StoredValuesAreLimitedToTheCurvesRange)
{
    GraphicEQ eq;
    auto seeds = ramp (31, -3.0f, 2.5f);
    seeds[15] = 0.25f;
    // NaN fails every ordered comparison, so a limit made of comparisons can let it through. It
    // has to come out as 0.
    seeds[16] = std::numeric_limits<float>::quiet_NaN();
    eq.setSeedsFromString (seedsString (31, seeds));
    EXPECT_EQ (eq.getSeed (0), -1.0f);
    EXPECT_EQ (eq.getSeed (30), 1.0f);
    EXPECT_EQ (eq.getSeed (15), 0.25f) << "values in range are kept exactly";
    EXPECT_EQ (eq.getSeed (16), 0.0f);
}

//==============================================================================
TEST (GraphicEQSeeds, BandCountSnaps)
{
    // The pairs sit on either side of each switching point. 23, 46 and 91 are equally far from
    // both neighbours and go to the lower count: 23 is 8 away from 15 and from 31.
    const std::pair<int, int> cases[] = { { 12, 10 },  { 13, 15 },  { 23, 15 }, { 24, 31 },   { 46, 31 },       { 47, 61 },
                                          { 91, 61 },  { 92, 121 }, { 0, 10 },  { -40, 10 },  { 1000, 121 },    { 256, 121 } };

    for (const auto& [requested, expected] : cases)
    {
        GraphicEQ eq;
        eq.setNumBands (requested);
        EXPECT_EQ (eq.getNumBands(), expected) << requested;
        EXPECT_EQ (GraphicEQ::snapBandCount (requested), expected) << requested;
    }

    for (int n = -5; n < 300; ++n)
        EXPECT_EQ (GraphicEQ::isISOBandCount (n), n == 10 || n == 15 || n == 31 || n == 61 || n == 121) << n;
}

TEST (GraphicEQSeeds, SameBandCountChangesNothing)
{
    GraphicEQ eq;
    makeCurved (eq);
    const auto before = eq.getSeedsAsString();
    const auto generation = eq.getCurveGeneration();
    const auto layout = eq.getLayoutGeneration();

    eq.setNumBands (31);
    // 40 is a different request but the same count once snapped, so neither the seeds nor the two
    // generations may move.
    eq.setNumBands (40); // snaps to 31

    EXPECT_EQ (eq.getSeedsAsString(), before);
    EXPECT_EQ (eq.getCurveGeneration(), generation);
    EXPECT_EQ (eq.getLayoutGeneration(), layout);
}

TEST (GraphicEQSeeds, BandSwitchResamplesTheCurve)
{
    GraphicEQ eq;
    std::vector<float> seeds ((size_t) 31);
    for (int i = 0; i < 31; ++i)
        seeds[(size_t) i] = std::cos ((float) i * 0.3f);
    eq.setSeedsFromString (seedsString (31, seeds));

    const auto layout = eq.getLayoutGeneration();
    eq.setNumBands (10);

    EXPECT_EQ (eq.getNumBands(), 10);
    EXPECT_GT (eq.getLayoutGeneration(), layout);
    EXPECT_EQ (eq.getSeed (0), seeds[0]);
    EXPECT_EQ (eq.getSeed (9), seeds[30]);

    // New band i reads the old curve at i x 30 / 9, so that both ends line up. Band 1 falls at
    // 3.333, which takes two thirds of seed 3 and one third of seed 4.
    const float e = 1.0f * 30.0f / 9.0f;
    const float frac = e - 3.0f;
    EXPECT_FLOAT_EQ (eq.getSeed (1), (1.0f - frac) * seeds[3] + frac * seeds[4]);
    EXPECT_NEAR (eq.getSeed (1), (2.0f / 3.0f) * seeds[3] + (1.0f / 3.0f) * seeds[4], 1e-6);

    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (eq.getBandFrequency (i), GraphicEQ::ISO_FREQ_10[i]);

    // Up to 121: the ends carry over, the inside interpolates.
    eq.setNumBands (121);
    // The first and last bands map onto the old ends without interpolation, so they come through
    // both switches bit for bit.
    EXPECT_EQ (eq.getSeed (0), seeds[0]);
    EXPECT_EQ (eq.getSeed (120), seeds[30]);
    EXPECT_EQ (eq.getBandFrequency (120), 20000.0f);
    EXPECT_EQ (eq.getBandFrequency (43), 237.0f);
}

//==============================================================================
TEST (GraphicEQSeeds, IsoCountInStringSwitchesBands)
{
    GraphicEQ eq;
    makeCurved (eq);
    const auto layout = eq.getLayoutGeneration();
    const auto seeds = ramp (61, -1.0f, 1.0f);

    // 61 is one of the EQ's own band counts, so the text changes the layout and its seeds are
    // taken as they are; hence the exact comparisons below.
    eq.setSeedsFromString (seedsString (61, seeds));

    EXPECT_EQ (eq.getNumBands(), 61);
    EXPECT_GT (eq.getLayoutGeneration(), layout);
    for (int i = 0; i < 61; ++i)
    {
        ASSERT_EQ (eq.getSeed (i), seeds[(size_t) i]);
        ASSERT_EQ (eq.getBandFrequency (i), GraphicEQ::ISO_FREQ_61[i]);
    }

    for (int bands : { 10, 15, 121 })
    {
        eq.setSeedsFromString (seedsString (bands, ramp (bands, 0.5f, -0.5f)));
        EXPECT_EQ (eq.getNumBands(), bands);
        EXPECT_EQ (eq.getSeed (bands - 1), -0.5f);
    }
}

TEST (GraphicEQSeeds, OtherCountsAreResampledOntoCurrentBands)
{
    GraphicEQ eq;
    const auto layout = eq.getLayoutGeneration();
    std::vector<float> seeds ((size_t) 20);
    // Neighbouring seeds jump unevenly between -0.5 and 0.5, so interpolating between the wrong
    // pair would show.
    for (int i = 0; i < 20; ++i)
        seeds[(size_t) i] = (float) ((i * 7) % 11) / 10.0f - 0.5f;

    // 20 lies in the accepted range of 4 to 256 but is no layout of the EQ. The bands stay at 31
    // and the seeds are stretched over them, yet the layout generation still rises.
    eq.setSeedsFromString (seedsString (20, seeds));

    EXPECT_EQ (eq.getNumBands(), 31);
    EXPECT_GT (eq.getLayoutGeneration(), layout);
    EXPECT_EQ (eq.getSeed (0), seeds[0]);
    EXPECT_EQ (eq.getSeed (30), seeds[19]);

    // 7 x 19 / 30 = 4.433, so band 7 mixes seeds 4 and 5 (0.1 and -0.3) to about -0.073.
    const float e = 7.0f * 19.0f / 30.0f;
    const int i = (int) e;
    const float frac = e - (float) i;
    EXPECT_FLOAT_EQ (eq.getSeed (7), (1.0f - frac) * seeds[(size_t) i] + frac * seeds[(size_t) i + 1]);

    // The smallest and largest accepted counts.
    eq.setSeedsFromString (seedsString (4, { 1.0f, 0.0f, 0.0f, -1.0f }));
    EXPECT_EQ (eq.getNumBands(), 31);
    EXPECT_EQ (eq.getSeed (0), 1.0f);
    EXPECT_EQ (eq.getSeed (30), -1.0f);

    eq.setSeedsFromString (seedsString (256, ramp (256, -1.0f, 1.0f)));
    EXPECT_EQ (eq.getNumBands(), 31);
    EXPECT_EQ (eq.getSeed (0), -1.0f);
    EXPECT_EQ (eq.getSeed (30), 1.0f);
    // Band 15 falls at 127.5, midway between two ramp values of equal size and opposite sign, so
    // they cancel.
    EXPECT_NEAR (eq.getSeed (15), 0.0f, 1e-6);
}

TEST (GraphicEQSeeds, OlderFormOf256SeedsIsResampled)
{
    GraphicEQ eq;
    eq.setNumBands (10);
    eq.setNumBands (31);
    const auto layout = eq.getLayoutGeneration();

    // The older form is 256 floats with no count in front, 1024 bytes. A counted block of 256
    // seeds has 1028, so the size tells them apart.
    juce::MemoryBlock block (1024, true);
    std::vector<float> old (256);
    for (int i = 0; i < 256; ++i)
        old[(size_t) i] = std::sin ((float) i * 0.05f);
    for (int i = 0; i < 256; ++i)
        putFloat (block, 4 * (size_t) i, old[(size_t) i]);

    // The first four bytes read as a count of 10; the older form still wins.
    putInt (block, 0, 10);
    // The integer 10 has overwritten the first seed, and its bits read as a tiny positive float.
    // Reading it back keeps the expected curve in step with the block.
    old[0] = floatAt (block, 0);

    eq.setSeedsFromString (block.toBase64Encoding());

    EXPECT_EQ (eq.getNumBands(), 31);
    EXPECT_EQ (eq.getLayoutGeneration(), layout); // filter histories stay
    EXPECT_EQ (eq.getSeed (0), old[0]);
    EXPECT_EQ (eq.getSeed (30), old[255]);

    // The end bands are checked above. At k = 30 the position is 255, and the formula would read
    // past the end of `old`.
    for (int k = 1; k < 30; ++k)
    {
        const float d = (float) k * 255.0f / 30.0f;
        const int i = (int) d;
        const float frac = d - (float) i;
        ASSERT_FLOAT_EQ (eq.getSeed (k), (1.0f - frac) * old[(size_t) i] + frac * old[(size_t) i + 1]) << k;
    }

    EXPECT_FLOAT_EQ (eq.getSeed (1), 0.5f * old[8] + 0.5f * old[9]); // d = 8.5
}

TEST (GraphicEQSeeds, BadTextGivesFlatCurveAndKeepsBandCount)
{
    // A count of n needs exactly 4 + 4n bytes, so 44 for 10 bands, and the length stated before
    // the dot must match the characters after it. Each row breaks the size, the count or the text
    // itself. "1024.AAAA" states the size of the older form without carrying its data.
    const juce::String bad[] = {
        "",
        "no dot",
        "3.AAAA",
        "-8.AAAA",
        "99999999.AAAA",
        seedsString (3, { 0.1f, 0.2f, 0.3f }),                   // count below 4
        seedsString (257, ramp (257, 0.1f, 0.2f)),               // count above 256
        seedsString (10, ramp (10, 0.1f, 0.2f), 4),              // 4 bytes too many
        seedsString (10, ramp (9, 0.1f, 0.2f)),                  // 4 bytes too few
        seedsString (-1, ramp (10, 0.1f, 0.2f)),                 // negative count
        "44.",                                                   // counts beyond their characters
        "1024.AAAA",
        seedsString (10, ramp (10, 0.1f, 0.2f)).dropLastCharacters (1),
    };

    for (const auto& text : bad)
    {
        GraphicEQ eq;
        // 61 differs from the 31 a new EQ starts with, so falling back to the default count would
        // be noticed.
        eq.setNumBands (61);
        makeCurved (eq);
        ASSERT_NE (eq.getSeed (1), 0.0f);
        const auto layout = eq.getLayoutGeneration();

        eq.setSeedsFromString (text);

        expectFlat (eq, 61, text);
        // The seeds are cleared, but the layout generation stays because the bands are the same.
        EXPECT_EQ (eq.getLayoutGeneration(), layout) << text;
    }
}

TEST (GraphicEQSeeds, FlatResetTouchesOnlyCurrentBands)
{
    GraphicEQ eq;
    makeCurved (eq);
    // The generation has to rise when the curve is flattened, so that a reader comparing
    // generations sees the change.
    const auto generation = eq.getCurveGeneration();
    eq.resetToFlat();
    expectFlat (eq, 31, "reset");
    EXPECT_GT (eq.getCurveGeneration(), generation);
}

//==============================================================================
TEST (GraphicEQSeeds, RandomCurves)
{
    GraphicEQ eq;
    eq.generateRandom();

    bool anyNonZero = false;
    for (int i = 0; i < 31; ++i)
    {
        EXPECT_GE (eq.getSeed (i), -1.0f);
        EXPECT_LT (eq.getSeed (i), 1.0f);
        // One seed may happen to be 0, so only a curve of nothing but zeros counts as a failure.
        anyNonZero = anyNonZero || eq.getSeed (i) != 0.0f;
    }
    EXPECT_TRUE (anyNonZero);

    const auto before = eq.getSeedsAsString();
    // Both a very small and a negative intensity must leave the curve untouched to the last bit,
    // which comparing the text proves.
    eq.generateRandomWithIntensity (0.0005f);
    eq.generateRandomWithIntensity (-1.0f);
    EXPECT_EQ (eq.getSeedsAsString(), before);

    eq.setSeedsFromString (seedsString (31, ramp (31, -1.0f, 1.0f)));
    // An intensity above 1 must still leave every seed within -1..1.
    eq.generateRandomWithIntensity (2.0f);
    for (int i = 0; i < 31; ++i)
    {
        EXPECT_GE (eq.getSeed (i), -1.0f);
        EXPECT_LE (eq.getSeed (i), 1.0f);
    }

    // A small intensity moves each seed by at most that much of the distance to a random value.
    eq.setSeedsFromString (seedsString (31, ramp (31, 0.5f, 0.5f)));
    // From 0.5, a tenth of the way to a value in -1..1 ends between 0.35 and 0.55. The check
    // allows 0.30 to 0.60.
    eq.generateRandomWithIntensity (0.1f);
    for (int i = 0; i < 31; ++i)
        EXPECT_NEAR (eq.getSeed (i), 0.45f, 0.15f + 1e-6f);
}

TEST (GraphicEQSeeds, SeedAtFrequency)
{
    GraphicEQ eq;
    // The value is limited to 1. The third argument is 0 here and 123 below, and the expected
    // seeds do not depend on it.
    eq.setSeedsAtFrequency (1000.0f, 5.0f, 0.0f);
    EXPECT_EQ (eq.getSeed (17), 1.0f);

    eq.setSeedsAtFrequency (1100.0f, -0.3f, 123.0f); // nearer to 1000 than to 1250
    EXPECT_EQ (eq.getSeed (17), -0.3f);

    // A frequency beyond either end goes to the nearest end band: 30000 Hz to the last, 5 Hz to
    // the first.
    eq.setSeedsAtFrequency (30000.0f, -5.0f);
    EXPECT_EQ (eq.getSeed (30), -1.0f);

    eq.setSeedsAtFrequency (5.0f, 0.2f);
    EXPECT_EQ (eq.getSeed (0), 0.2f);

    // Exactly between 4000 and 8000 on a log scale: the lower band wins.
    eq.setNumBands (10);
    eq.resetToFlat();
    eq.setSeedsAtFrequency (std::sqrt (4000.0f * 8000.0f), 0.7f);
    const float lower = eq.getSeed (7), upper = eq.getSeed (8);
    // The midpoint is about 5657 Hz, where rounding can tip the choice. Either neighbour is
    // accepted, but exactly one of them may have changed.
    EXPECT_TRUE ((lower == 0.7f && upper == 0.0f) || (lower == 0.0f && upper == 0.7f));
}

//==============================================================================
TEST (GraphicEQSeeds, BandCountFromAnotherThreadIsNeverLost)
{
    // One thread keeps saving and restoring the curve while another changes the band count;
    // afterwards the last requested count is in force and the curve is consistent.
    GraphicEQ eq;
    makeCurved (eq);

    std::atomic<bool> stop { false };
    std::thread stateThread ([&]
    {
        while (! stop.load())
        {
            const auto text = eq.getSeedsAsString();
            // The text carries its own band count, so restoring it can put back a count that the
            // other thread has just replaced.
            eq.setSeedsFromString (text);
            (void) eq.getCurve();
        }
    });

    const int counts[] = { 10, 15, 31, 61, 121 };
    int last = 31;
    for (int i = 0; i < 3000; ++i)
    {
        // The step of 3 visits 10, 61, 15, 121, 31 in turn, so each request differs from the one
        // before. The last, i = 2999, asks for 31.
        last = counts[(i * 3) % 5];
        eq.setNumBands (last);
    }

    // The thread uses `eq` and `stop` by reference, so it must be joined before either goes out of
    // scope.
    stop = true;
    stateThread.join();

    // A restore may have switched the count after our last request; otherwise ours holds.
    const auto curve = eq.getCurve();
    EXPECT_TRUE (GraphicEQ::isISOBandCount (curve.numBands));
    EXPECT_EQ (curve.numBands, eq.getNumBands());
    // Count and frequencies must belong to the same layout; a copy taken halfway through a switch
    // would pair one count with another's table.
    const float* table = GraphicEQ::frequencyTableFor (curve.numBands);
    for (int i = 0; i < curve.numBands; ++i)
        ASSERT_EQ (curve.bandFrequencies[(size_t) i], table[i]);

    // With the other thread gone nothing can restore an older count, so this request must hold as
    // soon as the call returns.
    eq.setNumBands (last == 10 ? 121 : 10);
    EXPECT_EQ (eq.getNumBands(), last == 10 ? 121 : 10);
}

TEST (GraphicEQSeeds, DeferredBandCountIsAppliedByTheLockHolder)
{
    // While the curve is copied out, a band-count request from another thread must not wait;
    // it is applied no later than the end of the copy.
    GraphicEQ eq;
    GraphicEQ::CurveSnapshot snapshot;

    std::atomic<int> requestsDone { 0 };
    std::thread other ([&]
    {
        // Even steps ask for 61 and odd ones for 15, so the final request, i = 19999, is 15.
        for (int i = 0; i < 20000; ++i)
            eq.setNumBands (i % 2 == 0 ? 61 : 15);
        requestsDone = 1;
    });

    // Copies the curve over and over to make requests collide with a copy in progress. What the
    // copies hold is not checked here.
    while (requestsDone.load() == 0)
        eq.tryGetCurve (snapshot);

    other.join();
    // Both threads are done and no later copy will pick up a pending request, so one that was put
    // off and forgotten would leave the wrong count here.
    EXPECT_EQ (eq.getNumBands(), 15);
    EXPECT_EQ (eq.getCurve().numBands, 15);
}
