/*
 * Holds a graphic EQ's curve, a band count with one seed and one centre frequency per band, and
 * lets several threads edit, store and read it behind a spin lock. Edits copy or compute seeds
 * under the lock and end in curveChangedLocked, which publishes the count and bumps the generation
 * counters. A new band count travels separately: it is left in an atomic and applied by whichever
 * thread next gets the lock, so the requester need not wait. A second copy of the seeds, the
 * user's, is the source for every count switch. Methods ending in Locked expect the caller to hold
 * the lock already.
 */
#include "dsp/tone/GraphicEQ.h"

#include "core/ParameterDefinitions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <thread>

namespace qs::dsp
{

// Each table rises from low to high, and its length must match a count accepted by isISOBandCount
// and frequencyTableFor, because whole tables are copied by that count.
const float GraphicEQ::ISO_FREQ_10[10] = { 31.5f, 63.0f, 125.0f, 250.0f, 500.0f, 1000.0f, 2000.0f, 4000.0f, 8000.0f, 16000.0f };

const float GraphicEQ::ISO_FREQ_15[15] = { 25.0f,   40.0f,   63.0f,   100.0f,  160.0f,  250.0f,   400.0f,  630.0f,
                                           1000.0f, 1600.0f, 2500.0f, 4000.0f, 6300.0f, 10000.0f, 16000.0f };

const float GraphicEQ::ISO_FREQ_31[31] = { 20.0f,   25.0f,   31.5f,   40.0f,   50.0f,   63.0f,   80.0f,    100.0f,
                                           125.0f,  160.0f,  200.0f,  250.0f,  315.0f,  400.0f,  500.0f,   630.0f,
                                           800.0f,  1000.0f, 1250.0f, 1600.0f, 2000.0f, 2500.0f, 3150.0f,  4000.0f,
                                           5000.0f, 6300.0f, 8000.0f, 10000.0f, 12500.0f, 16000.0f, 20000.0f };

const float GraphicEQ::ISO_FREQ_61[61] = {
    20.0f,   22.4f,   25.0f,   28.0f,   31.5f,   35.5f,   40.0f,   45.0f,   50.0f,    56.0f,    63.0f,    71.0f,    80.0f,
    90.0f,   100.0f,  112.0f,  125.0f,  140.0f,  160.0f,  180.0f,  200.0f,  224.0f,   250.0f,   280.0f,   315.0f,   355.0f,
    400.0f,  450.0f,  500.0f,  560.0f,  630.0f,  710.0f,  800.0f,  900.0f,  1000.0f,  1120.0f,  1250.0f,  1400.0f,  1600.0f,
    1800.0f, 2000.0f, 2240.0f, 2500.0f, 2800.0f, 3150.0f, 3550.0f, 4000.0f, 4500.0f,  5000.0f,  5600.0f,  6300.0f,  7100.0f,
    8000.0f, 9000.0f, 10000.0f, 11200.0f, 12500.0f, 14000.0f, 16000.0f, 18000.0f, 20000.0f
};

// 1/12-octave centres; 23.7, 29.7, 59.5, 237, 297, 595, 2970 and 5950 are the values this EQ
// has always used where the preferred series has 23.6, 30, 60, 236, 300, 600, 3000 and 6000.
const float GraphicEQ::ISO_FREQ_121[121] = {
    20.0f,    21.2f,    22.4f,    23.7f,    25.0f,    26.5f,    28.0f,    29.7f,    31.5f,    33.5f,    35.5f,    37.5f,
    40.0f,    42.5f,    45.0f,    47.5f,    50.0f,    53.0f,    56.0f,    59.5f,    63.0f,    67.0f,    71.0f,    75.0f,
    80.0f,    85.0f,    90.0f,    95.0f,    100.0f,   106.0f,   112.0f,   118.0f,   125.0f,   132.0f,   140.0f,   150.0f,
    160.0f,   170.0f,   180.0f,   190.0f,   200.0f,   212.0f,   224.0f,   237.0f,   250.0f,   265.0f,   280.0f,   297.0f,
    315.0f,   335.0f,   355.0f,   375.0f,   400.0f,   425.0f,   450.0f,   475.0f,   500.0f,   530.0f,   560.0f,   595.0f,
    630.0f,   670.0f,   710.0f,   750.0f,   800.0f,   850.0f,   900.0f,   950.0f,   1000.0f,  1060.0f,  1120.0f,  1180.0f,
    1250.0f,  1320.0f,  1400.0f,  1500.0f,  1600.0f,  1700.0f,  1800.0f,  1900.0f,  2000.0f,  2120.0f,  2240.0f,  2360.0f,
    2500.0f,  2650.0f,  2800.0f,  2970.0f,  3150.0f,  3350.0f,  3550.0f,  3750.0f,  4000.0f,  4250.0f,  4500.0f,  4750.0f,
    5000.0f,  5300.0f,  5600.0f,  5950.0f,  6300.0f,  6700.0f,  7100.0f,  7500.0f,  8000.0f,  8500.0f,  9000.0f,  9500.0f,
    10000.0f, 10600.0f, 11200.0f, 11800.0f, 12500.0f, 13200.0f, 14000.0f, 15000.0f, 16000.0f, 17000.0f, 18000.0f, 19000.0f,
    20000.0f
};

namespace
{
/** Byte size of the older seeds block: 256 float32 seeds without a count. */
constexpr int legacyBlockSize = 1024;
// 1024 bytes / 4 = 256 seeds. The size alone tells the forms apart: the counts written today (10,
// 15, 31, 61, 121) give blocks of 44, 64, 128, 248 and 488 bytes.
constexpr int legacySeedCount = 256;

/** Largest block the current form can have (256 seeds). */
constexpr int largestBlockSize = 4 + 4 * GraphicEQ::maxBands;

// Low byte first whatever the processor's own byte order, so stored text moves between machines;
// 31 becomes the bytes 31, 0, 0, 0.
void writeUInt32LE (uint8_t* dest, uint32_t v) noexcept
{
    dest[0] = (uint8_t) (v & 0xff);
    dest[1] = (uint8_t) ((v >> 8) & 0xff);
    dest[2] = (uint8_t) ((v >> 16) & 0xff);
    dest[3] = (uint8_t) ((v >> 24) & 0xff);
}

uint32_t readUInt32LE (const uint8_t* src) noexcept
{
    // Each byte is widened to unsigned before shifting; a plain uint8_t would become a signed int,
    // and a top byte of 128 or more would shift into its sign bit.
    return (uint32_t) src[0] | ((uint32_t) src[1] << 8) | ((uint32_t) src[2] << 16) | ((uint32_t) src[3] << 24);
}

float readFloatLE (const uint8_t* src) noexcept
{
    const uint32_t bits = readUInt32LE (src);
    float value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

/** A stored seed as the curve takes it: within -1..1, and 0 (flat) for a value that is not finite. */
float readSeedLE (const uint8_t* src) noexcept
{
    const float v = readFloatLE (src);
    // The finite test has to come first because NaN fails both comparisons inside jlimit and would
    // pass through. Infinities also become 0 here, not -1 or 1.
    return std::isfinite (v) ? juce::jlimit (-1.0f, 1.0f, v) : 0.0f;
}

void writeFloatLE (uint8_t* dest, float value) noexcept
{
    uint32_t bits = 0;
    std::memcpy (&bits, &value, sizeof (bits));
    writeUInt32LE (dest, bits);
}
} // namespace

//==============================================================================
void GraphicEQ::SeedLock::enter() const noexcept
{
    // The first 64 failed tries repeat at once, since the lock is held only for short copies;
    // after that each failure gives up the time slice so that a holder waiting for the processor
    // can run. A thread that already holds the lock would spin here forever.
    for (int spins = 0; ! tryEnter(); ++spins)
        if (spins >= 64)
            std::this_thread::yield();
}

class GraphicEQ::ScopedSeedAccess
{
public:
    explicit ScopedSeedAccess (const GraphicEQ& owner) noexcept : eq (owner) { eq.seedLock.enter(); }

    // The release must come before the check. In the other order, a request arriving between the
    // two would fail its own try and be left until some later access.
    ~ScopedSeedAccess()
    {
        eq.seedLock.exit();
        eq.applyPendingBandCount();
    }

private:
    const GraphicEQ& eq;

    JUCE_DECLARE_NON_COPYABLE (ScopedSeedAccess)
};

//==============================================================================
bool GraphicEQ::isISOBandCount (int count) noexcept
{
    return count == 10 || count == 15 || count == 31 || count == 61 || count == 121;
}

// Picks the nearest supported count, with ties going to the smaller: 23 lies midway between 15 and
// 31 and gives 15, while 24 gives 31. Zero and negative requests give 10, so the result is never
// 0, which pendingBandCount uses for "no request".
int GraphicEQ::snapBandCount (int requested) noexcept
{
    if (requested < 13)
        return 10;
    if (requested < 24)
        return 15;
    if (requested < 47)
        return 31;
    if (requested < 92)
        return 61;
    return 121;
}

// Returns null for a count without a table, so callers pass only counts from snapBandCount or ones
// checked by isISOBandCount.
const float* GraphicEQ::frequencyTableFor (int count) noexcept
{
    switch (count)
    {
        case 10:  return ISO_FREQ_10;
        case 15:  return ISO_FREQ_15;
        case 31:  return ISO_FREQ_31;
        case 61:  return ISO_FREQ_61;
        case 121: return ISO_FREQ_121;
        default:  return nullptr;
    }
}

GraphicEQ::GraphicEQ()
{
    curve.numBands = 31;
    std::copy (std::begin (ISO_FREQ_31), std::end (ISO_FREQ_31), curve.bandFrequencies);

    std::iota (std::begin (bandOrder), std::end (bandOrder), 0);

    // Full IDs, written by setAPVTS: Enabled and FFTMode carry the EQ slot's selector prefix.
    // Until then they are the IDs of the rows without a prefix, by which the EQ takes its
    // starting values.
    writeIds ({}, {});
    // The IDs handed to bind are pointers into idText, so writeIds has to fill that text first.
    auto id = [this] (int i) { return idText[(size_t) i].data(); };
    params.bind ({
        { id (0), &strength },
        { id (1), &bandQ },
        { id (2), &outputGainDb },
        { id (3), nullptr, &crossfade.enabled },
        { id (4), nullptr, nullptr, &fftMode },
    });

    using core::ParameterDefinitions;
    params.startAt (ParameterDefinitions::defaultsOf<&ParameterDefinitions::addGraphicEQParams>(), crossfade.enabled);
    params.startAt (ParameterDefinitions::defaultsOf<&ParameterDefinitions::addEQSelectorParams>(), crossfade.enabled);
}

//==============================================================================
void GraphicEQ::resample (const float* source, int sourceCount, float* destination, int destinationCount) noexcept
{
    if (destinationCount <= 0 || sourceCount <= 0)
        return;

    // A single band would make the divisor below zero.
    if (destinationCount == 1)
    {
        destination[0] = source[0];
        return;
    }

    for (int j = 0; j < destinationCount; ++j)
    {
        // Maps the first band to the first and the last to the last, evenly by index and not by
        // frequency. From 31 to 10 bands, j = 1 gives e = 30 / 9 = 3.33, so about two thirds of
        // source[3] plus one third of source[4]. Source and destination must not overlap, as later
        // bands still read the source.
        const float e = (float) j * (float) (sourceCount - 1) / (float) (destinationCount - 1);
        const int i = (int) e;

        if (i < sourceCount - 1)
        {
            const float frac = e - (float) i;
            destination[j] = (1.0f - frac) * source[i] + frac * source[i + 1];
        }
        else
        {
            // Reached by the last band, where e is exactly sourceCount - 1 and source[i + 1] would
            // lie past the end. A source of one seed lands here for each band.
            destination[j] = source[sourceCount - 1];
        }
    }
}

void GraphicEQ::curveChangedLocked (bool layoutChanged, bool byTheUser) const noexcept
{
    // A count switch passes false, so the user's copy keeps the last real edit. Going 31 to 10 and
    // back to 31 then restores the original seeds instead of a twice-resampled curve.
    if (byTheUser)
    {
        curve.userNumBands = curve.numBands;
        std::copy (curve.seeds, curve.seeds + curve.numBands, curve.userSeeds);
    }

    // The count is stored before the generation moves, so a reader that sees the new generation
    // also finds this count or a later one.
    numBandsInForce.store (curve.numBands);
    curveGeneration.fetch_add (1);

    if (layoutChanged)
        layoutGeneration.fetch_add (1);
}

void GraphicEQ::switchBandCountLocked (int count) const noexcept
{
    // Asking for the count already in force leaves the generations alone, so readers see no
    // change.
    if (count == curve.numBands)
        return;

    const float* table = frequencyTableFor (count);
    jassert (table != nullptr);

    curve.numBands = count;
    std::copy (table, table + count, curve.bandFrequencies);
    if (count == curve.userNumBands)
        std::copy (curve.userSeeds, curve.userSeeds + count, curve.seeds);
    else
        resample (curve.userSeeds, curve.userNumBands, curve.seeds, count);

    curveChangedLocked (true, false);
}

void GraphicEQ::applyPendingBandCount() const noexcept
{
    // A request stored while someone held the lock is seen by that holder after its release,
    // since store, failed try, release and the check below are all sequentially consistent.
    while (pendingBandCount.load() != 0)
    {
        // Giving up is enough here: the present holder makes the same check after its release.
        if (! seedLock.tryEnter())
            return;

        // The exchange takes the request in one step, so two threads cannot both apply it. It
        // yields 0 when another thread took the request after the loop's test.
        if (const int count = pendingBandCount.exchange (0); count != 0)
            switchBandCountLocked (count);

        // The loop then looks again, because a request made while this thread held the lock failed
        // its own try.
        seedLock.exit();
    }
}

void GraphicEQ::setNumBands (int requested) noexcept
{
    // Only the latest request survives if several arrive while the lock is busy. In that case the
    // new count may not yet be in force on return; it comes in when the holder releases.
    pendingBandCount.store (snapBandCount (requested));
    applyPendingBandCount();
}

//==============================================================================
juce::String GraphicEQ::getSeedsAsString() const
{
    // The seeds are copied out under the lock and encoded after it is released, so the allocations
    // below never keep another thread waiting.
    float seeds[maxBands];
    int count = 0;

    {
        const ScopedSeedAccess access (*this);
        count = curve.numBands;
        std::copy (curve.seeds, curve.seeds + count, seeds);
    }

    // Four bytes of count, then four per seed: 31 bands make 128 bytes. The base64 text begins
    // with that byte count and a dot, which setSeedsFromString reads back.
    juce::MemoryBlock block ((size_t) (4 + 4 * count), true);
    auto* bytes = static_cast<uint8_t*> (block.getData());
    writeUInt32LE (bytes, (uint32_t) count);

    for (int i = 0; i < count; ++i)
        writeFloatLE (bytes + 4 + 4 * i, seeds[i]);

    return block.toBase64Encoding();
}

void GraphicEQ::setFlatLocked() noexcept
{
    std::fill (curve.seeds, curve.seeds + curve.numBands, 0.0f);
    curveChangedLocked (false);
}

void GraphicEQ::setSeedsFromString (const juce::String& text)
{
    // Decode before taking the lock. Byte counts that can be neither the older form nor a valid
    // block are rejected without decoding (this also keeps absurd counts from being allocated),
    // and so is a text whose characters carry fewer bytes than its count, which the decoder
    // refuses as damage.
    juce::MemoryBlock block;
    // -1 marks text that cannot be used; it leads to a flat curve at the present band count.
    int declared = -1;

    if (const int dot = text.indexOfChar ('.'); dot >= 0)
    {
        declared = text.substring (0, dot).getIntValue();

        // Fewer than 4 bytes cannot hold the seed count, and text without a leading number parses
        // as 0, so both are refused here.
        if ((declared != legacyBlockSize && (declared <= 3 || declared > largestBlockSize)) || ! block.fromBase64Encoding (text))
            declared = -1;
    }

    const ScopedSeedAccess access (*this);

    if (declared < 0)
    {
        setFlatLocked();
        return;
    }

    const auto* bytes = static_cast<const uint8_t*> (block.getData());

    if (declared == legacyBlockSize)
    {
        float old[legacySeedCount];

        for (int i = 0; i < legacySeedCount; ++i)
            old[i] = readSeedLE (bytes + 4 * i);

        const int n = curve.numBands;

        for (int k = 0; k < n; ++k)
        {
            // The older form carries no layout, so its 256 seeds are spread over the bands in use.
            // With 31 bands, k = 1 gives 255 / 30 = 8.5, halfway between old[8] and old[9]. The
            // count is at least 10, so the divisor is never zero.
            const float d = (float) k * 255.0f / (float) (n - 1);
            const int i = (int) d;

            // The last band gives exactly 255, where old[i + 1] would be past the end.
            if (i > legacySeedCount - 2)
            {
                curve.seeds[k] = old[legacySeedCount - 1];
            }
            else
            {
                const float frac = d - (float) i;
                curve.seeds[k] = (1.0f - frac) * old[i] + frac * old[i + 1];
            }
        }

        curveChangedLocked (false);
        return;
    }

    const auto storedCount = (int32_t) readUInt32LE (bytes);

    // A count above the int32 range turns negative and fails the first test. The range tests also
    // run before the multiplication, so it cannot overflow. 31 seeds need a declared size of
    // exactly 128.
    if (storedCount < 4 || storedCount > maxBands || declared != 4 + 4 * storedCount)
    {
        setFlatLocked();
        return;
    }

    float stored[maxBands];

    for (int i = 0; i < storedCount; ++i)
        stored[i] = readSeedLE (bytes + 4 + 4 * i);

    // A supported count brings its own layout and replaces the one in use; another count, such as
    // 20, has no frequency table and is resampled onto the present bands.
    if (isISOBandCount (storedCount))
    {
        if (storedCount != curve.numBands)
        {
            const float* table = frequencyTableFor (storedCount);
            curve.numBands = storedCount;
            std::copy (table, table + storedCount, curve.bandFrequencies);
        }

        std::copy (stored, stored + storedCount, curve.seeds);
    }
    else
    {
        resample (stored, storedCount, curve.seeds, curve.numBands);
    }

    curveChangedLocked (true);
}

void GraphicEQ::setSeeds (const float* values, int count)
{
    const ScopedSeedAccess access (*this);

    // Tested under the lock, so the count cannot change before the copy. Seeds prepared for 31
    // bands are dropped if the EQ has moved to 61 meanwhile.
    if (count != curve.numBands)
        return;

    std::copy (values, values + count, curve.seeds);
    curveChangedLocked (false);
}

void GraphicEQ::resetToFlat()
{
    const ScopedSeedAccess access (*this);
    setFlatLocked();
}

void GraphicEQ::generateRandom()
{
    auto& random = juce::Random::getSystemRandom();
    const ScopedSeedAccess access (*this);

    // nextFloat is at least 0 and below 1, so seeds fall from -1 up to just under 1.
    for (int i = 0; i < curve.numBands; ++i)
        curve.seeds[i] = 2.0f * random.nextFloat() - 1.0f;

    curveChangedLocked (false);
}

void GraphicEQ::generateRandomWithIntensity (float intensity)
{
    // Written as a negated test so that NaN is refused along with negative values.
    if (! (intensity >= 0.0f))
        return;

    const float t = std::min (intensity, 1.0f);

    if (t < 0.001f)
        return;

    auto& random = juce::Random::getSystemRandom();
    const ScopedSeedAccess access (*this);

    for (int i = 0; i < curve.numBands; ++i)
    {
        const float r = random.nextFloat();
        // Blends a new random seed with the old one. With t = 0.25, r = 0.5 and an old seed of
        // 0.8, the result is 0 + 0.75 * 0.8 = 0.6; at t = 1 nothing of the old curve remains.
        curve.seeds[i] = juce::jlimit (-1.0f, 1.0f, (2.0f * r - 1.0f) * t + (1.0f - t) * curve.seeds[i]);
    }

    curveChangedLocked (false);
}

// Compares distances in octaves, as the bands are spaced. Among 31 bands, 1120 Hz picks 1250 Hz,
// though 1000 Hz is closer in hertz. Ties keep the lower band. A zero, negative or NaN frequency
// never passes the strict comparison, so it gives band 0 and the index stays valid.
int GraphicEQ::nearestBandLocked (float frequencyHz) const noexcept
{
    const float target = std::log2 (frequencyHz);
    int nearest = 0;
    float nearestDistance = std::abs (std::log2 (curve.bandFrequencies[0]) - target);

    for (int i = 1; i < curve.numBands; ++i)
    {
        const float distance = std::abs (std::log2 (curve.bandFrequencies[i]) - target);

        if (distance < nearestDistance)
        {
            nearest = i;
            nearestDistance = distance;
        }
    }
    return nearest;
}

void GraphicEQ::setSeedsAtFrequency (float frequencyHz, float value, float)
{
    // NaN becomes flat, while infinities are limited to -1 or 1.
    const float seed = std::isnan (value) ? 0.0f : juce::jlimit (-1.0f, 1.0f, value);

    const ScopedSeedAccess access (*this);
    curve.seeds[nearestBandLocked (frequencyHz)] = seed;
    curveChangedLocked (false);
}

float GraphicEQ::getSeedAtFrequency (float frequencyHz) const
{
    const ScopedSeedAccess access (*this);
    return curve.seeds[nearestBandLocked (frequencyHz)];
}

//==============================================================================
float GraphicEQ::getSeed (int band) const
{
    // maxBands is constant, so this test needs no lock, unlike the one in getBandFrequency, which
    // depends on the current count.
    if (band < 0 || band >= maxBands)
        return 0.0f;

    const ScopedSeedAccess access (*this);
    return curve.seeds[band];
}

float GraphicEQ::getBandFrequency (int band) const
{
    const ScopedSeedAccess access (*this);
    return band >= 0 && band < curve.numBands ? curve.bandFrequencies[band] : 0.0f;
}

// Count, seeds and frequencies are copied under one lock, so they belong together. The arrays are
// copied whole; only the first numBands entries describe the curve.
GraphicEQ::CurveSnapshot GraphicEQ::getCurve() const
{
    CurveSnapshot snapshot;
    const ScopedSeedAccess access (*this);

    snapshot.numBands = curve.numBands;
    std::copy (std::begin (curve.seeds), std::end (curve.seeds), snapshot.seeds.begin());
    std::copy (std::begin (curve.bandFrequencies), std::end (curve.bandFrequencies), snapshot.bandFrequencies.begin());
    return snapshot;
}

// For callers that must not wait: if the lock is busy, it returns false and leaves the destination
// untouched, so an earlier snapshot there stays usable.
bool GraphicEQ::tryGetCurve (CurveSnapshot& destination) const noexcept
{
    if (! seedLock.tryEnter())
        return false;

    destination.numBands = curve.numBands;
    std::copy (std::begin (curve.seeds), std::end (curve.seeds), destination.seeds.begin());
    std::copy (std::begin (curve.bandFrequencies), std::end (curve.bandFrequencies), destination.bandFrequencies.begin());

    // ScopedSeedAccess would wait on entry, so its exit steps are repeated by hand: release first,
    // then apply a band count requested meanwhile.
    seedLock.exit();
    applyPendingBandCount();
    return true;
}

} // namespace qs::dsp
