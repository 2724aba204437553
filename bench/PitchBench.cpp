#include "support/ParameterTreeHolder.h"
#include "BenchHelpers.h"
#include "dsp/pitch/PitchShifter.h"
#include "dsp/pitch/TunerAnalyser.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <numeric>
#include <vector>

namespace
{
using TreeHolder = testsupport::ParameterTreeHolder;

/** Plays `length` samples (0.96 s unless said) of the test signal through the slot in blocks,
    round and round, timing each block; optionally one unmeasured pass first. The length is a
    multiple of both block sizes and of the work's own period (the spectral path's 30 ms interval,
    the octaver's splice cycles), so every pass puts the same work in the same blocks.
    Reports the mean ns per frame and the worst block in ns: the largest over the block positions
    of the fastest time seen at that position, so a preemption on a loaded machine does not count
    as work; with the rate given, also the mean of those fastest times as a share of the time a
    block lasts at that rate (`pct_of_real_time`), and the positions whose fastest time is longer
    than that (`late_blocks` of `blocks`). */
void runTimed (benchmark::State& state, qs::dsp::PitchShifter& shifter, int blockSize, bool warmUp, int length = 46080, double rate = 0.0)
{
    juce::AudioBuffer<float> source (2, length), buffer (2, blockSize);
    bench::fillTestSignal (source, 0);

    const auto play = [&] (int position) {
        buffer.copyFrom (0, 0, source, 0, position, blockSize);
        buffer.copyFrom (1, 0, source, 1, position, blockSize);
        const auto start = std::chrono::steady_clock::now();
        shifter.processBlock (buffer.getWritePointer (0), buffer.getWritePointer (1), blockSize);
        return (double) std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - start).count();
    };

    if (warmUp)
        for (int position = 0; position < length; position += blockSize)
            play (position);

    std::vector<double> fastest ((size_t) (length / blockSize), std::numeric_limits<double>::max());
    int position = 0;
    for (auto _ : state)
    {
        auto& best = fastest[(size_t) (position / blockSize)];
        best = std::min (best, play (position));
        position = (position + blockSize) % length;
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    double worstNs = 0.0, totalNs = 0.0;
    int timed = 0, late = 0;
    const double blockNs = rate > 0.0 ? 1.0e9 * blockSize / rate : 0.0;
    for (const double ns : fastest)
        if (ns < std::numeric_limits<double>::max())
        {
            worstNs = std::max (worstNs, ns);
            totalNs += ns;
            ++timed;
            late += rate > 0.0 && ns > blockNs ? 1 : 0;
        }

    bench::reportPerFrame (state, blockSize);
    state.counters["worst_block_ns"] = worstNs;
    if (rate > 0.0)
    {
        state.counters["late_blocks"] = late;
        state.counters["blocks"] = timed;
        state.counters["pct_of_real_time"] = timed > 0 ? 100.0 * totalNs / (timed * blockNs) : 0.0;
    }
}

/** The octaver path (resampler at +7 or -12 semitones, octaver, delayed dry) with one voice
    (base) or all five. Reports the mean ns per frame and the worst block in ns; both
    transpositions splice (and search) about every 1,500 to 2,000 samples at 48 kHz. */
void octaverStereo (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    const bool allVoices = state.range (1) == 5;
    const auto semitones = (float) state.range (2);

    TreeHolder holder;
    qs::dsp::PitchShifter shifter;
    shifter.setAPVTS (&holder.tree, "ps");
    holder.set ("psEnabled", 1.0f);
    holder.set ("psSemitones", semitones);
    holder.set ("psOctBase", 1.0f);
    holder.set ("psSignalsmithDry", 0.3f);
    holder.set ("psSignalsmithDelayDry", 1.0f);
    for (const auto* id : { "psOctMinus2", "psOctMinus1", "psOctPlus1", "psOctPlus2" })
        holder.set (id, allVoices ? 0.5f : 0.0f);
    shifter.prepare (bench::sampleRate, blockSize);

    runTimed (state, shifter, blockSize, false);
}

/** The octaver at its usual setting: no transposition (the shifter passes the input delayed by
    D), the base voice at its default level and one octave down, no dry. Reports the mean ns per
    frame and the worst block in ns; 1.344 s a pass, 16 splice cycles of the octave-down voice at
    48 kHz, so a block with a splice (and its match search) is the same block every pass. */
void octaverOctaveDown (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);

    TreeHolder holder;
    qs::dsp::PitchShifter shifter;
    shifter.setAPVTS (&holder.tree, "ps");
    holder.set ("psEnabled", 1.0f);
    holder.set ("psOctMinus1", 1.0f);
    shifter.prepare (bench::sampleRate, blockSize);

    runTimed (state, shifter, blockSize, false, 64512);
}

/** Binds `shifter` to `holder` and switches it on in its spectral path at `semitones`, split
    computation as given; the rest at the rows' defaults. */
void spectralOn (TreeHolder& holder, qs::dsp::PitchShifter& shifter, float semitones, bool split)
{
    shifter.setAPVTS (&holder.tree, "ps");
    holder.set ("psEnabled", 1.0f);
    holder.set ("psAlgorithm", 1.0f);
    holder.set ("psSemitones", semitones);
    holder.set ("psSignalsmithSplitComputation", split ? 1.0f : 0.0f);
}

/** The spectral path (+7 semitones, default 0.12 s block and 30 ms interval, delayed dry) with
    1 (base), 3 (base, -1, +1) or 5 voices, split computation off or on. Reports the mean ns per
    frame and the worst block in ns; with split computation an interval's work is spread over its
    samples, so the worst block stays near the mean. */
void spectralStereo (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    const int voices = (int) state.range (1);
    const bool split = state.range (2) != 0;

    TreeHolder holder;
    qs::dsp::PitchShifter shifter;
    spectralOn (holder, shifter, 7.0f, split);
    holder.set ("psSignalsmithDry", 0.3f);
    holder.set ("psSignalsmithDelayDry", 1.0f);
    holder.set ("psOctBase", 1.0f);
    holder.set ("psOctMinus1", voices >= 3 ? 0.5f : 0.0f);
    holder.set ("psOctPlus1", voices >= 3 ? 0.5f : 0.0f);
    holder.set ("psOctMinus2", voices >= 5 ? 0.5f : 0.0f);
    holder.set ("psOctPlus2", voices >= 5 ? 0.5f : 0.0f);
    shifter.prepare (bench::sampleRate, blockSize);

    runTimed (state, shifter, blockSize, true);
}

/** The spectral path at its longest block (10000 samples), host blocks of 256, at interval
    state.range (0), split computation off or on (state.range (1)), at 48 or 96 kHz
    (state.range (2)), with the base voice alone (the default) or all five voices and a formant
    shift (state.range (3): 1 or 5), the costliest settings a host can choose. Every interval
    analyses the input and synthesises each voice with transforms of the block's length (in
    samples, whatever the rate), so an interval's work grows with the block, and a host block's
    with the intervals it starts: a short interval under a long block is many such transforms a
    block, and twice the rate is twice the intervals a second. `pct_of_real_time` is the mean
    block's share of the time the block lasts (5.33 ms at 48 kHz, 2.67 at 96): above 100 the
    setting cannot play in real time, whatever the blocks. A worst block (`worst_pct_of_budget`,
    of that time) far above the mean is one interval's work landing in one block; split
    computation spreads it over the interval, one interval later. `late_blocks` of `blocks`:
    block positions of a pass that took longer than they last. */
void spectralLongestBlock (benchmark::State& state)
{
    constexpr int blockSize = 256;
    const auto rate = (double) state.range (2);
    const bool allVoices = state.range (3) == 5;
    TreeHolder holder;
    qs::dsp::PitchShifter shifter;
    spectralOn (holder, shifter, 5.0f, state.range (1) != 0);
    holder.set ("psSignalsmithBlockSamples", 10000.0f);
    holder.set ("psSignalsmithIntervalSamples", (float) state.range (0));
    if (allVoices)
    {
        holder.set ("psSignalsmithFormantFactor", 1.2f);
        for (const auto* id : { "psOctMinus2", "psOctMinus1", "psOctBase", "psOctPlus1", "psOctPlus2" })
            holder.set (id, 0.5f);
    }
    shifter.prepare (rate, blockSize);

    // A pass puts the same intervals in the same blocks: a multiple of the block and the interval.
    const int period = std::lcm (blockSize, (int) state.range (0));
    runTimed (state, shifter, blockSize, true, std::max (1, 30000 / period) * period, rate);
    state.counters["worst_pct_of_budget"] = 100.0 * state.counters["worst_block_ns"] * rate / (1.0e9 * blockSize);
}

/** The spectral path at its defaults (block, interval, voices), +7 semitones, host blocks of 256 at
    state.range (0) Hz, split computation off or on (state.range (1)): `late_blocks` of `blocks`
    are the block positions of a pass that took longer than they last. */
void spectralDefaultsAtRate (benchmark::State& state)
{
    constexpr int blockSize = 256;
    const auto rate = (double) state.range (0);
    TreeHolder holder;
    qs::dsp::PitchShifter shifter;
    spectralOn (holder, shifter, 7.0f, state.range (1) != 0);
    shifter.prepare (rate, blockSize);

    runTimed (state, shifter, blockSize, true, 46080, rate);
}

/** One pitch detection of a 4096-sample window, as the tuner's worker runs it. */
void tunerDetection (benchmark::State& state)
{
    qs::dsp::TunerAnalyser analyser;
    analyser.prepare (bench::sampleRate);
    analyser.stop();

    juce::AudioBuffer<float> window (1, qs::dsp::TunerAnalyser::windowSize);
    bench::fillTestSignal (window, 0);

    for (auto _ : state)
    {
        auto reading = analyser.analyse (window.getReadPointer (0));
        benchmark::DoNotOptimize (reading);
    }
}

/** What the audio thread pays for the tuner: the copy into the capture buffers. */
void tunerCapture (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    qs::dsp::TunerAnalyser analyser;
    analyser.prepare (bench::sampleRate);

    juce::AudioBuffer<float> block (1, blockSize);
    bench::fillTestSignal (block, 0);

    for (auto _ : state)
    {
        analyser.pushSamples (block.getReadPointer (0), blockSize);
        benchmark::ClobberMemory();
    }

    bench::reportPerFrame (state, blockSize);
}
} // namespace

BENCHMARK (octaverStereo)->ArgsProduct ({ { 64, 512 }, { 1, 5 }, { 7, -12 } });
BENCHMARK (octaverOctaveDown)->Arg (64)->Arg (512);
BENCHMARK (spectralStereo)->ArgsProduct ({ { 64, 512 }, { 1, 3, 5 }, { 0, 1 } });
BENCHMARK (spectralDefaultsAtRate)->ArgsProduct ({ { 48000, 96000 }, { 0, 1 } });
BENCHMARK (spectralLongestBlock)->ArgsProduct ({ { 250, 2500 }, { 0, 1 }, { 48000, 96000 }, { 1, 5 } })->MinTime (2.0);
BENCHMARK (tunerDetection)->Unit (benchmark::kMicrosecond);
BENCHMARK (tunerCapture)->Arg (64)->Arg (512);
