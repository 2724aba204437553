#pragma once

#include <cstddef>
#include <vector>

namespace qs::dsp
{

/** The fade of a delay-line shifter's tap at a phase in 0..1 of its grain: close to
    (1 - cos 2 pi phase) / 2, 0 at both ends and 1 half way, without trigonometric functions. */
float spliceWindow (float phase) noexcept;

/** Where the two taps of a delay-line shifter read and when and where they splice; shared by the
    mono and the stereo shifter, so that both make the same choices from the same samples.

    Each tap reads the line at the shifter's speed, so its delay grows by 1 - speed a sample (it
    shrinks above speed 1, and holds at 1). A clock counts the samples of a cycle of `period`
    samples (even): tap A fades by spliceWindow (clock / period), tap B half a cycle later, so the
    two fade in turn and sum to a steady level. When a tap's fade reaches 0 (tap A as the cycle
    starts, tap B half way) it splices: it jumps to the place, within `searchRange` samples of
    its shortest delay, where the guide signal (the input itself, or the mid of a stereo input)
    best matches what the other tap, at full level, is reading (normalised correlation over the
    `matchLength` samples before each, first on a coarse grid, then sample by sample around its
    best). For a steady tone the two taps then read in phase and every jump is a whole number
    of the tone's periods, so the grains join without a beat and the tone comes out as one line
    at speed x its frequency, whatever its pitch. A guide without a positive match (silence,
    noise, non-finite samples) puts the new grain at the middle of the range.

    The delays stay within shortestDelay .. shortestDelay + searchRange + the growth of one
    grain (about 42 ms), so the line (`lineLength` samples) has room for a piece of
    `pieceMargin` samples written ahead of the reads and for the match windows behind them. */
struct TapSchedule
{
    static constexpr int pieceMargin = 128;

    /** Sizes everything for the sample rate (allocates); then setSpeed() and reset(). */
    void configure (double sampleRate);
    /** Speeds outside 0..2 are taken as the nearest of them (NaN as 1). Keeps each tap's place in
        its grain; a change between speeds below and above 1 places the taps afresh. */
    void setSpeed (float factor) noexcept;
    /** Write position 0, clock 0 (tap A silent, tap B at full level), taps at their first delays. */
    void reset() noexcept;

    /** Samples until the next splice, or a large number while the speed is 1. */
    int samplesToNextSplice() const noexcept;
    /** The clock after `count` more samples (no further than the next splice), then the splice
        that falls there, matched on `guide` (2 x lineLength samples, each written at i and at
        i + lineLength). The caller has stepped the read and write positions already. */
    void tick (int count, const float* guide) noexcept;

    /** Tap B's clock: half a cycle from tap A's. */
    int clockB() const noexcept { return clock < period / 2 ? clock + period / 2 : clock - period / 2; }
    float windowA() const noexcept { return spliceWindow ((float) clock / (float) period); }
    float windowB() const noexcept { return spliceWindow ((float) clockB() / (float) period); }
    /** 1 while the taps move (the clock runs), 0 at speed 1. */
    int clockStep() const noexcept { return direction != 0 ? 1 : 0; }

    /** One read position stepped by the speed, wrapped at the line's end. */
    float stepped (float read) const noexcept
    {
        const float next = read + speed;
        return next >= lineLengthF ? next - lineLengthF : next;
    }

    // Sizes, set by configure().
    int lineLength = 1;
    float lineLengthF = 1.0f;
    int shortestDelay = 2, grain = 6, searchRange = 1, matchLength = 1, coarseStep = 1;

    // State.
    float speed = 1.0f;
    int direction = 0; // +1 delays grow (speed below 1), -1 they shrink, 0 they hold
    int layout = 1; // the direction the taps were last placed for
    int period = 12; // samples per cycle, even
    float growth = 6.0f; // how far a delay moves over one grain: period x |1 - speed|
    int clock = 0; // 0 .. period - 1
    int write = 0; // where the next sample goes
    float readA = 0.0f, readB = 0.0f;

private:
    void place() noexcept;
    void splice (bool tapA, const float* guide) noexcept;
    /** The offset from frame `from` to the best match in from + lo .. from + hi, or `fallback`. */
    int bestMatch (const float* guide, int from, int lo, int hi, int fallback) noexcept;

    std::vector<float> coarseCandidates, coarseReference; // the coarse grid's samples
};

/** The delay-line shifter for one channel, sample by sample: two taps reading one line at a
    fractional speed, spliced as TapSchedule says. A speed of 0.5 gives an octave down, 0.25 two
    octaves down. */
class DelayPitchShifter
{
public:
    void prepare (double sampleRate);
    void setPitchFactor (float factor) noexcept;
    /** The line starts from silence (only written to since the last reset or prepare) and the
        taps from their first places. */
    void reset() noexcept;
    float processSample (float x) noexcept { return processSample (x, x); }
    /** With the splices matched on `guide` instead of the input (a stereo shifter's mid). */
    float processSample (float x, float guide) noexcept;

    float windowGain (int tap) const noexcept { return tap == 0 ? schedule.windowA() : schedule.windowB(); }
    float getReadPosition (int tap) const noexcept { return tap == 0 ? schedule.readA : schedule.readB; }
    int getWritePosition() const noexcept { return schedule.write; }
    int getLength() const noexcept { return schedule.lineLength; }

private:
    TapSchedule schedule;
    std::vector<float> line, guideLine; // 2 x length each: every sample is written at i and i + length
    bool linesWritten = false; // since the last reset or prepare: reset() leaves silent lines alone
};

/** What follows the shifter when it is the only shifted voice of a mix: each output frame becomes
    highPass (dry x dryLevel + shifted x level [+ addend]), added in that order, through one
    transposed direct form II biquad per channel with the same coefficients. */
struct ShiftedVoiceMix
{
    const float* dryLeft = nullptr;
    const float* dryRight = nullptr;
    float dryLevel = 0.0f, level = 1.0f, addend = 0.0f;
    bool addAddend = false;
    float coefficients[5] {}; // b0, b1, b2, a1, a2 (a0 = 1)
    float state1[2] {}, state2[2] {}; // per channel, updated by the call
};

/** The delay-line shifter for both channels of a stereo voice, a block at a time. The two
    channels share one line of stereo frames (left, right) and one TapSchedule, matched on the mid
    of the channels, so each tap reads both channels at one position with one load, and the taps'
    positions, windows and splices are worked out once for both. Every output sample is exactly
    (tapA + tapB) x gain of a DelayPitchShifter prepared, set and reset alike and fed that channel
    with guideOf (left, right) as its guide, sample by sample. */
class StereoDelayPitchShifter
{
public:
    void prepare (double sampleRate);
    void setPitchFactor (float factor) noexcept;
    /** The line starts from silence (only written to since the last reset or prepare) and the
        taps from their first places. */
    void reset() noexcept;

    /** Lets prepare() pick the AVX2 form of the inner loop where the processor has it (the
        default; the same results either way). */
    void allowWideLanes (bool allowed) noexcept { wideLanesAllowed = allowed; }

    /** Any block length; the outputs may not overlap the inputs. */
    void process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples,
                  float gain) noexcept;

#if defined(__SSE2__)
    /** The same shifted samples, through `mix` on their way out. The dry blocks and the inputs
        may be the outputs themselves (each sample is read before it is written). */
    void process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples, float gain,
                  ShiftedVoiceMix& mix) noexcept;
#endif

    int getLength() const noexcept { return schedule.lineLength; }
    int getWritePosition() const noexcept { return schedule.write; }
    float getReadPosition (int tap) const noexcept { return tap == 0 ? schedule.readA : schedule.readB; }

    /** What the splices are matched on: the mid of the two channels. */
    static float guideOf (float left, float right) noexcept { return 0.5f * (left + right); }

    /** The longest piece worked at a time: up to a splice, written before it is read. */
    static constexpr int maxPiece = TapSchedule::pieceMargin;

private:
    void writeFrames (const float* inLeft, const float* inRight, int count) noexcept;
    /** Both taps' positions before each sample of a piece and after its last (count + 1 each). */
    void stepPositions (float* positionsA, float* positionsB, int count) noexcept;
    template <typename Sink>
    void processInto (const float* inLeft, const float* inRight, int numSamples, float gain, Sink& sink) noexcept;

    TapSchedule schedule;
    std::vector<float> line; // length + 1 frames; the last repeats the first for interpolation
    std::vector<float> guideLine; // 2 x length: every mid sample is written at i and i + length
    bool linesWritten = false; // since the last reset or prepare: reset() leaves silent lines alone
    bool exactSteps = false; // every position a multiple of the speed, added without rounding
    bool wideLanes = false, wideLanesAllowed = true;
};

} // namespace qs::dsp
