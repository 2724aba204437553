// The tuner: pitch detection over a 4096-sample window, the note it names, and the processor's
// tuner step, which feeds a worker and keeps the audio thread free of heap use and locks.

#include "TestHelpers.h"
#include "dsp/pitch/ChromaticTuner.h"
#include "dsp/pitch/TunerAnalyser.h"
#include "dsp/pitch/YinPitchDetector.h"
#include "support/TestAccess.h"
#include "validation/AllocationCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

using namespace testhelpers;
namespace rt = validation::realtime;

namespace
{
// The phase is worked out in double from the sample index, so rounding does not build up along the
// window; the sine starts at phase 0.
std::vector<float> sineWindow (double frequency, double sampleRate, int length = 4096, float amplitude = 0.5f)
{
    std::vector<float> x ((size_t) length);
    for (int i = 0; i < length; ++i)
        x[(size_t) i] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / sampleRate);
    return x;
}

// Each call builds and prepares its own detector, so no state carries over between windows. The
// probability is read after detectPitch because it belongs to the latest detection.
TunerResult analyse (const std::vector<float>& window, double sampleRate)
{
    qs::YinPitchDetector detector;
    detector.prepare (sampleRate, 4096);
    const float f = detector.detectPitch (window.data(), (int) window.size());
    return ChromaticTuner().processFrequency (f, detector.getProbability());
}
} // namespace

TEST (YinPitchDetector, NamesTonesAcrossTheRangeAndRejectsSilence)
{
    struct Case
    {
        double frequency, sampleRate;
        const char* note;
        int octave;
        float centsTolerance;
    };
    // The lowest tone nearly fills the search range: 27.5 Hz at 48 kHz has a period of about 1745
    // samples, against a half buffer of 2048. At 1000 Hz the period is only 48 samples, where one
    // whole lag is worth about 36 cents, hence the wide tolerance.
    const Case cases[] = {
        { 440.0, 48000.0, "A", 4, 1.0f },   { 440.0, 44100.0, "A", 4, 1.0f },  { 82.41, 48000.0, "E", 2, 5.0f },
        { 27.5, 48000.0, "A", 0, 10.0f },   { 1000.0, 48000.0, "B", 5, 25.0f }, { 261.63, 96000.0, "C", 4, 2.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.frequency);
        const auto result = analyse (sineWindow (c.frequency, c.sampleRate), c.sampleRate);
        ASSERT_TRUE (result.valid);
        EXPECT_EQ (result.noteName, juce::String (c.note));
        EXPECT_EQ (result.octave, c.octave);

        // The expected deviation is measured from the nearest equal-tempered note. For 1000 Hz, 12
        // * log2(1000 / 440) is 14.21, which rounds to 14 semitones, or 987.77 Hz, so about 21.3
        // cents are expected.
        const float expectedCents = 1200.0f * std::log2 ((float) c.frequency / (440.0f * std::pow (2.0f, (float) std::round (12.0 * std::log2 (c.frequency / 440.0)) / 12.0f)));
        EXPECT_NEAR (result.cents, expectedCents, c.centsTolerance);
        EXPECT_NEAR (result.frequency, c.frequency, c.frequency * 0.01);
        EXPECT_GT (result.confidence, 0.8f);
    }

    // Silence: every difference is 0, the search stops at lag 2 and gives half the rate with full
    // probability, which the tuner turns away.
    qs::YinPitchDetector detector;
    detector.prepare (48000.0, 4096);
    EXPECT_EQ (detector.getHalfBufferSize(), 2048);
    std::vector<float> silence (4096, 0.0f);
    EXPECT_FLOAT_EQ (detector.detectPitch (silence.data(), 4096), 24000.0f);
    // 24000 Hz lies above the tuner's upper limit of 5000 Hz, so the range check rejects it even
    // at full confidence.
    EXPECT_FALSE (analyse (silence, 48000.0).valid);

    // Too short a window, and non-finite input, give no pitch.
    auto tone = sineWindow (440.0, 48000.0);
    EXPECT_EQ (detector.detectPitch (tone.data(), 4094), 0.0f);
    // The silent window left this same detector at full probability, so 0 here shows that a
    // rejected window also resets the earlier value.
    EXPECT_EQ (detector.getProbability(), 0.0f);
    tone[100] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ (detector.detectPitch (tone.data(), 4096), 0.0f);
    EXPECT_EQ (detector.getProbability(), 0.0f);
}

TEST (ChromaticTuner, RangeConfidenceQuarterTonesAndHalves)
{
    const ChromaticTuner tuner;

    struct Case
    {
        float frequency, confidence;
        bool valid;
    };
    // Both frequency limits and the confidence limit are inclusive. NaN needs its own cases
    // because every ordered comparison with it is false, so a check that only asks "too low or too
    // high" would let it pass.
    const Case limits[] = {
        { 20.0f, 1.0f, true },     { 19.99f, 1.0f, false }, { 5000.0f, 1.0f, true }, { 5000.01f, 1.0f, false },
        { 440.0f, 0.1f, true },    { 440.0f, 0.0999f, false }, { std::nanf (""), 1.0f, false }, { 440.0f, std::nanf (""), false },
    };
    for (const auto& c : limits)
    {
        SCOPED_TRACE (c.frequency);
        const auto r = tuner.processFrequency (c.frequency, c.confidence);
        EXPECT_EQ (r.valid, c.valid);
        // A rejected reading is blank in each field. Octave 0 is also a real result, as for A0, so
        // callers have to go by the valid flag.
        if (! c.valid)
        {
            EXPECT_TRUE (r.noteName.isEmpty());
            EXPECT_EQ (r.octave, 0);
            EXPECT_EQ (r.cents, 0.0f);
            EXPECT_EQ (r.frequency, 0.0f);
            EXPECT_EQ (r.confidence, 0.0f);
        }
    }

    // Just below and above a quarter tone over A4.
    const float quarter = 440.0f * std::pow (2.0f, 0.5f / 12.0f);
    // A factor of 0.999 is about -1.7 cents. From the boundary at 50 cents, one side gives A4 plus
    // 48.3 and the other gives 51.7 above A4, which reads as A#4 minus 48.3.
    const auto below = tuner.processFrequency (quarter * 0.999f, 1.0f);
    const auto above = tuner.processFrequency (quarter * 1.001f, 1.0f);
    EXPECT_EQ (below.noteName, "A");
    EXPECT_EQ (below.octave, 4);
    EXPECT_NEAR (below.cents, 48.3f, 0.2f);
    EXPECT_EQ (above.noteName, "A#");
    EXPECT_EQ (above.octave, 4);
    EXPECT_NEAR (above.cents, -48.3f, 0.2f);

    // Halfway cases go to the even note: find frequencies whose note number is exactly x.5.
    for (const int lower : { 69, 70, 59, 60 })
    {
        float f = 440.0f * std::pow (2.0f, ((float) lower + 0.5f - 69.0f) / 12.0f);
        bool found = false;
        for (int step = 0; step < 200 && ! found; ++step)
        {
            // A value of x.5 is exact in float, so equality is meant here. The search moves f by
            // one representable value at a time towards the tie, and a note with no such float
            // within 200 steps is passed over.
            const float exact = 12.0f * std::log2 (f / 440.0f) + 69.0f;
            if (exact == (float) lower + 0.5f)
                found = true;
            else
                f = std::nextafter (f, exact < (float) lower + 0.5f ? 1.0e9f : 0.0f);
        }
        if (! found)
            continue;

        SCOPED_TRACE (lower);
        // The list covers ties in both directions: 69.5 goes up to 70 while 70.5 goes down to 70,
        // where rounding halves away from zero would give 71.
        const int even = lower % 2 == 0 ? lower : lower + 1;
        EXPECT_EQ (tuner.frequencyToMidiNote (f), (float) even);
        const auto r = tuner.processFrequency (f, 1.0f);
        EXPECT_EQ (r.noteName, juce::String (ChromaticTuner::noteNames[even % 12]));
    }

    EXPECT_EQ (tuner.getOctaveFromMidi (60), 4);
    EXPECT_EQ (tuner.getOctaveFromMidi (21), 0);
    EXPECT_EQ (tuner.getNoteNameFromMidi (61), "C#");
}

//==============================================================================
namespace
{
/** Feeds the processor a tone with the tuner on until the worker has analysed `count` windows. */
bool feedUntilAnalysed (QsEffectAudioProcessor& proc, double frequency, int count, bool watched)
{
    const int blockSize = proc.getPreparedBlockSize();
    // The running position keeps the sine continuous across blocks; restarting the phase in each
    // block would put jumps into the analysis window.
    juce::int64 position = 0;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (testsupport::hangGuardMs);
    while (std::chrono::steady_clock::now() < deadline)
    {
        juce::AudioBuffer<float> block (2, blockSize);
        for (int i = 0; i < blockSize; ++i)
        {
            // The rate is fixed at 48000, so the processor must be prepared at that rate or the
            // detected pitch will be off by the ratio.
            const float v = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (double) (position + i) / 48000.0);
            block.setSample (0, i, v);
            block.setSample (1, i, v);
        }
        position += blockSize;

        if (watched)
        {
            // The watch lives only for this scope, so building the test buffer and the sleep below
            // are not counted, just the processing call.
            const rt::ScopedWatch watch;
            process (proc, block);
        }
        else
        {
            process (proc, block);
        }

        // The count is a running total since the last prepare, not the analyses made during this
        // call.
        if (TestAccess::tunerAnalyser (proc).getAnalysisCount() >= count)
            return true;

        // Give the worker time when a window has just been handed over.
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return false;
}
} // namespace

TEST (ProcessorTuner, TheWorkerNamesTheInputAndTheAudioThreadNeitherAllocatesNorLocks)
{
    auto proc = makeProcessor (48000.0, 512);
    proc->setTunerActive (true);

    // Warm-up outside the watch: first blocks may set up lazily created state elsewhere.
    ASSERT_TRUE (feedUntilAnalysed (*proc, 440.0, 1, false));

    // Clears the counts so that the checks below cover only the watched run.
    rt::reset();
    ASSERT_TRUE (feedUntilAnalysed (*proc, 440.0, 4, rt::interposerActive()));
    if (rt::interposerActive())
    {
        EXPECT_EQ (rt::counts().heapOperations(), 0u) << rt::counts().describe();
        EXPECT_EQ (rt::counts()[rt::Event::mutexLock], 0u) << rt::counts().describe();
    }

    auto result = proc->getTunerResult();
    ASSERT_TRUE (result.valid);
    EXPECT_EQ (result.noteName, "A");
    EXPECT_EQ (result.octave, 4);
    EXPECT_NEAR (result.cents, 0.0f, 1.0f);

    // A new tone replaces the reading; a re-prepare clears it.
    const int seen = TestAccess::tunerAnalyser (*proc).getAnalysisCount();
    // The first window to finish may still hold some of the 440 Hz tone, so the wait is for two
    // more than the total already reached.
    ASSERT_TRUE (feedUntilAnalysed (*proc, 82.41, seen + 2, false));
    result = proc->getTunerResult();
    EXPECT_EQ (result.noteName, "E");
    EXPECT_EQ (result.octave, 2);

    proc->prepareToPlay (48000.0, 512);
    EXPECT_FALSE (proc->getTunerResult().valid);
    // Preparing again restarts the total at 0, even with the same rate and block size, so a count
    // taken earlier cannot be compared with a later one.
    EXPECT_EQ (TestAccess::tunerAnalyser (*proc).getAnalysisCount(), 0);
}

TEST (TunerAnalyser, FullWindowsReachTheWorkerOneAtATime)
{
    qs::dsp::TunerAnalyser analyser;
    analyser.prepare (48000.0);

    // Less than a window: nothing is analysed.
    const auto tone = sineWindow (440.0, 48000.0, 3 * 4096);
    analyser.pushSamples (tone.data(), 4095);
    // Nothing signals that an analysis did not happen, so the test allows the worker some time to
    // run before checking the count.
    std::this_thread::sleep_for (std::chrono::milliseconds (30));
    EXPECT_EQ (analyser.getAnalysisCount(), 0);

    // The last sample continues the tone where the first push stopped, so the window is gapless
    // although it arrives in two calls.
    analyser.pushSamples (tone.data() + 4095, 1);
    testsupport::waitUntil ([&] { return analyser.getAnalysisCount() >= 1; });
    ASSERT_EQ (analyser.getAnalysisCount(), 1);

    const auto reading = analyser.getLatestReading();
    EXPECT_TRUE (reading.valid);
    // Notes are indexed from C as 0: A4 is MIDI note 69, and 69 % 12 is 9.
    EXPECT_EQ (reading.noteIndex, 9);
    EXPECT_EQ (reading.octave, 4);
}
