#include "TestHelpers.h"
#include "dsp/tone/GraphicEQ.h"
#include "support/AudioFiles.h"
#include "support/SpecialFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using qs::dsp::GraphicEQ;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;

class GraphicEQProcessingTest : public ::testing::Test
{
protected:
    QsEffectAudioProcessor processor;
    GraphicEQ eq;

    void SetUp() override
    {
        set ("eq1Enabled", 1.0f);
        eq.setAPVTS (&processor.apvts, "geq1", "eq1");
        eq.prepare (rate, block, 2);
    }

    void set (const juce::String& id, float plain) { testhelpers::setParam (processor, id, plain); }

    /** Level in dB of the EQ's response at `hz`, from its impulse response. */
    double measuredDb (double hz, int length = 32768)
    {
        eq.reset();
        std::vector<float> left ((size_t) length, 0.0f), right;
        left[0] = 1.0f;
        right = left;
        for (int start = 0; start < length; start += block)
            eq.processBlock (left.data() + start, right.data() + start, block);

        return 20.0 * std::log10 (testhelpers::magnitudeOfResponse (left, hz, rate));
    }

    /** Plays silence until a new band layout has come in behind the EQ's switch fade. */
    void settle()
    {
        for (int k = 0; k < 8; ++k)
        {
            std::vector<float> quietLeft (block), quietRight (block);
            eq.processBlock (quietLeft.data(), quietRight.data(), block);
        }
    }
};

/** A mono 24-bit WAV file written for a test, removed afterwards. */
struct TempWav
{
    juce::File file = juce::File::createTempFile (".wav");

    TempWav (const std::vector<float>& samples, double sampleRate)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), sampleRate, 1, 24, {}, 0));
        const float* channels[] = { samples.data() };
        writer->writeFromFloatArrays (channels, 1, (int) samples.size());
    }

    ~TempWav() { file.deleteFile(); }
};
} // namespace

TEST_F (GraphicEQProcessingTest, SeedsScaleByStrengthForEveryBandCount)
{
    set ("geq1Strength", 12.0f);

    for (int count : { 10, 15, 31, 61, 121 })
    {
        SCOPED_TRACE (count);
        eq.setNumBands (count);
        // The new layout comes in behind the EQ's switch fade: let it finish.
        for (int k = 0; k < 8; ++k)
        {
            std::vector<float> quietLeft (block), quietRight (block);
            eq.processBlock (quietLeft.data(), quietRight.data(), block);
        }

        // All seeds 0: the input times the output gain.
        eq.resetToFlat();
        set ("geq1Output", -6.0f);
        std::vector<float> l (block), r (block);
        for (int i = 0; i < block; ++i)
            l[(size_t) i] = r[(size_t) i] = 0.5f * (float) std::sin (0.05 * i);
        auto expected = l;
        eq.processBlock (l.data(), r.data(), block);
        const float g = juce::Decibels::decibelsToGain (-6.0f);
        for (int i = 0; i < block; ++i)
            ASSERT_NEAR (l[(size_t) i], expected[(size_t) i] * g, 1.0e-5f) << i;
        set ("geq1Output", 0.0f);

        eq.setSeedsAtFrequency (1000.0f, 1.0f);
        EXPECT_NEAR (measuredDb (1000.0), 12.0, 0.05);

        eq.setSeedsAtFrequency (1000.0f, -0.5f);
        EXPECT_NEAR (measuredDb (1000.0), -6.0, 0.05);
        eq.resetToFlat();
    }
}

namespace
{
/** A host automating the band count away from the curve's own and back. */
struct BandRoundTrip
{
    const char* name;
    int count, via;
    bool drawn; // a curve drawn with the pen over every band; otherwise the flat default
};

const BandRoundTrip bandRoundTrips[] = {
    { "121 to 10 and back, drawn", 121, 10, true },
    { "31 to 10 and back, drawn", 31, 10, true },
    { "121 to 10 and back, flat", 121, 10, false },
    { "31 to 10 and back, flat", 31, 10, false },
    { "31 to 121 and back, drawn", 31, 121, true },
    { "61 to 15 and back, drawn", 61, 15, true },
};
} // namespace

TEST_F (GraphicEQProcessingTest, BandCountRoundTripsGiveTheDrawnCurveBack)
{
    for (const auto& trip : bandRoundTrips)
    {
        SCOPED_TRACE (trip.name);
        eq.setNumBands (trip.count);
        eq.resetToFlat();
        if (trip.drawn)
            for (int band = 0; band < trip.count; ++band)
                eq.setSeedsAtFrequency (eq.getBandFrequency (band), 0.9f * std::sin (0.7f * (float) band));
        settle();

        const auto drawn = eq.getSeedsAsString();
        const double drawnDb = measuredDb (220.0);

        eq.setNumBands (trip.via);
        settle();
        const double viaDb = measuredDb (220.0);
        eq.setNumBands (trip.count);
        settle();
        const double backDb = measuredDb (220.0);
        RecordProperty (std::string (trip.name), std::to_string (drawnDb) + " / " + std::to_string (viaDb) + " / " + std::to_string (backDb));

        EXPECT_NEAR (backDb, drawnDb, 0.01) << "level on a 220 Hz sine, drawn " << drawnDb << " dB, at " << trip.via
                                             << " bands " << viaDb << " dB, back " << backDb << " dB";
        EXPECT_EQ (eq.getSeedsAsString(), drawn) << "the curve a saved state holds";
    }
}

TEST_F (GraphicEQProcessingTest, ACurveEditedAtAnotherBandCountKeepsTheEdit)
{
    // Drawn at 121 bands, switched to 10, edited there: the edit is the user's curve now, and
    // the switch back to 121 resamples it, as it resamples any curve the user left at 10 bands.
    eq.setNumBands (121);
    for (int band = 0; band < 121; ++band)
        eq.setSeedsAtFrequency (eq.getBandFrequency (band), 0.9f * std::sin (0.7f * (float) band));
    eq.setNumBands (10);
    eq.setSeedsAtFrequency (250.0f, 1.0f);
    const auto edited = eq.getSeedsAsString();

    GraphicEQ restored;
    restored.setSeedsFromString (edited);
    restored.setNumBands (121);

    eq.setNumBands (121);
    EXPECT_EQ (eq.getSeedsAsString(), restored.getSeedsAsString());

    eq.setNumBands (10);
    EXPECT_EQ (eq.getSeedsAsString(), edited);
}

TEST_F (GraphicEQProcessingTest, BandsAboveNyquistPassAtLowRates)
{
    eq.prepare (32000.0, block, 2);
    eq.setNumBands (31);
    for (float f : { 16000.0f, 20000.0f })
        eq.setSeedsAtFrequency (f, 1.0f);

    std::vector<float> l (4096), r (4096);
    for (int i = 0; i < 4096; ++i)
        l[(size_t) i] = r[(size_t) i] = 0.5f * (float) std::sin (0.3 * i);
    for (int start = 0; start < 4096; start += block)
        eq.processBlock (l.data() + start, r.data() + start, block);

    for (float x : l)
        ASSERT_LT (std::abs (x), 1.0f);
}

TEST_F (GraphicEQProcessingTest, ResponseMatchingFromFiles)
{
    auto seedsOf = [this]
    {
        std::vector<float> s;
        for (int i = 0; i < eq.getNumBands(); ++i)
            s.push_back (eq.getSeed (i));
        return s;
    };

    eq.setNumBands (31);

    // A unit impulse: the same level at every band, so a flat curve.
    {
        eq.generateRandom();
        std::vector<float> impulse (1000, 0.0f);
        impulse[0] = 1.0f;
        TempWav wav (impulse, 48000.0);
        ASSERT_TRUE (eq.loadIR (wav.file));
        for (float s : seedsOf())
            EXPECT_EQ (s, 0.0f);
    }

    // A 32 kHz file: bands at 16 kHz and above read -60 dB before the mean is removed.
    {
        std::vector<float> impulse (100, 0.0f);
        impulse[0] = 1.0f;
        TempWav wav (impulse, 32000.0);
        ASSERT_TRUE (eq.loadIR (wav.file));
        const auto s = seedsOf();
        // 29 bands at 0 dB, 2 at -60: mean -3.87, peak deviation 56.13 dB.
        const float mean = -120.0f / 31.0f;
        const float peak = 60.0f + mean;
        EXPECT_NEAR (s[0], -mean / peak, 1.0e-4f);
        EXPECT_NEAR (s[29], -1.0f, 1.0e-4f);
        EXPECT_NEAR (s[30], -1.0f, 1.0e-4f);
    }

    // Unreadable: false, seeds kept.
    {
        eq.generateRandom();
        const auto before = seedsOf();
        const auto junk = juce::File::createTempFile (".wav");
        junk.replaceWithText ("not audio");
        EXPECT_FALSE (eq.loadIR (junk));
        EXPECT_FALSE (eq.loadIR (junk.getSiblingFile ("missing-file.wav")));
        junk.deleteFile();
        EXPECT_EQ (seedsOf(), before);
    }
}

// "Load IR" reads as the audio loaders read: a path that is no regular file is never opened, a
// file whose header promises samples its data does not hold is refused, and either way the
// curve stays as it was.
TEST_F (GraphicEQProcessingTest, FilesTheLoadersRefuseLeaveTheCurve)
{
    testaudio::TempFolder folder;
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;

    /** A 24-bit stereo file whose header states 48,000 frames and whose data holds `frames`. */
    auto claiming = [&] (juce::AudioFormat& format, int frames)
    {
        const auto file = folder["claims" + juce::String (frames) + format.getFileExtensions()[0]];
        return testaudio::writeAudio (format, file, 2, 48000) && testaudio::cutAfterFrames (file, frames, 2 * 3) ? file : juce::File();
    };

    struct Row
    {
        juce::String name;
        juce::File file;
    };
    std::vector<Row> rows;
    for (const auto kind : testaudio::everySpecial)
    {
        const auto path = folder["special" + juce::String ((int) kind) + ".wav"];
        ASSERT_TRUE (testaudio::makeSpecial (kind, path)) << testaudio::nameOf (kind);
        rows.push_back ({ testaudio::nameOf (kind), path });
    }
    const auto empty = folder["empty.wav"];
    ASSERT_TRUE (empty.create().wasOk());
    rows.push_back ({ "0-byte file", empty });
    rows.push_back ({ "WAV header only, claiming 48,000 frames", claiming (wav, 0) });
    rows.push_back ({ "AIFF header only, claiming 48,000 frames", claiming (aiff, 0) });

    eq.setNumBands (61);
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        ASSERT_NE (r.file, juce::File());
        eq.generateRandom();
        const auto before = eq.getCurve().seeds;

        const testaudio::PipeRescue rescue (r.file);
        EXPECT_FALSE (eq.loadIR (r.file));
        EXPECT_FALSE (rescue.fired()) << "the call waited on the pipe";
        EXPECT_EQ (eq.getCurve().seeds, before);
        EXPECT_EQ (eq.getNumBands(), 61);
    }
}

// A header that claims more than the file holds: only the real samples are analysed, so the
// curve is the one the same samples give from an honest file.
TEST_F (GraphicEQProcessingTest, AFileHoldingLessThanItsHeaderClaimsIsAnalysedByWhatItHolds)
{
    testaudio::TempFolder folder;
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;

    // A decaying tone, so that the spectrum is not flat and its last sample is not silent.
    auto sample = [] (int, int i) { return 0.8f * std::exp (-0.002f * (float) i) * (float) std::sin (0.07 * i) + 0.01f; };

    struct Row
    {
        const char* name;
        juce::AudioFormat& format;
        int frames;
    };
    const Row rows[] = { { "WAV", wav, 1000 }, { "AIFF", aiff, 1000 }, { "FLAC", flac, 2000 } };

    eq.setNumBands (61);
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        const auto extension = r.format.getFileExtensions()[0];
        const auto honest = folder["honest" + extension], liar = folder["liar" + extension];
        ASSERT_TRUE (testaudio::writeAudio (r.format, honest, 1, r.frames, rate, sample));

        GraphicEQ reference;
        reference.setNumBands (61);
        ASSERT_TRUE (reference.loadIR (honest));

        if (&r.format == &flac)
        {
            ASSERT_TRUE (testaudio::writeAudio (r.format, liar, 1, r.frames, rate, sample));
            ASSERT_TRUE (testaudio::setFlacStatedLength (liar, (juce::uint64) 1 << 32));
        }
        else
        {
            ASSERT_TRUE (testaudio::writeAudio (r.format, liar, 1, 48000, rate, sample));
            ASSERT_TRUE (testaudio::cutAfterFrames (liar, r.frames, 3));
        }

        eq.resetToFlat();
        ASSERT_TRUE (eq.loadIR (liar));
        const auto expected = reference.getCurve().seeds, got = eq.getCurve().seeds;
        for (int i = 0; i < 61; ++i)
            ASSERT_NEAR (got[(size_t) i], expected[(size_t) i], 1.0e-5f) << "band " << i;
    }
}

TEST (GraphicEQMatching, TransformSizeAndTenBandCase)
{
    struct SizeCase
    {
        int length, size;
    };
    for (const auto& c : { SizeCase { 1, 4096 }, SizeCase { 4096, 4096 }, SizeCase { 4097, 8192 }, SizeCase { 5000, 8192 },
                           SizeCase { 16385, 32768 }, SizeCase { 32769, 65536 }, SizeCase { 70000, 65536 } })
        EXPECT_EQ (GraphicEQ::transformSizeFor (c.length), c.size) << c.length;

    // Ten bands; at 64 kHz with 4096 points the 16 kHz band sits exactly on bin 1024. An impulse
    // reads 0 dB everywhere; a cosine on bin 1024 over the whole frame lifts that bin to 2 (+6 dB).
    GraphicEQ eq;
    eq.setNumBands (10);
    std::vector<float> samples (4096, 0.0f);
    for (int i = 0; i < 4096; ++i)
        samples[(size_t) i] = (float) std::cos (2.0 * juce::MathConstants<double>::pi * 1024.0 * i / 4096.0) / 2048.0f;
    samples[0] += 1.0f;
    eq.analyzeIRBuffer (samples.data(), (int) samples.size(), 64000.0);

    // Mean 0.6 dB: deviations -0.6 (nine bands) and 5.4, so -1/9 and 1.
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR (eq.getSeed (i), -1.0f / 9.0f, 1.0e-4f) << i;
    EXPECT_NEAR (eq.getSeed (9), 1.0f, 1.0e-6f);
}
