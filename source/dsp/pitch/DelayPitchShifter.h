#pragma once

#include <cstddef>
#include <vector>

namespace qs::dsp
{

/** One windowed delay tap of the delay-line shifter: reads a delay line of N samples at a
    fractional speed and fades by a Hann-shaped window of its distance from the write position. */
struct SingleDelay
{
    std::vector<float> buffer;
    std::size_t writeIndex = 0;
    float readPos = 0.0f;
    std::size_t length = 0;
    float pitchFactor = 1.0f;
    float phaseOffset = 0.0f;
    float lengthF = 0.0f;

    float processSample (float x) noexcept;

    /** The window gain for the current read and write positions. */
    float windowGain() const noexcept { return windowGainAt (readPos, writeIndex, lengthF); }

    /** The window gain of a tap reading at `read` while the line writes at `write`. */
    static float windowGainAt (float read, std::size_t write, float lineLength) noexcept;
};

/** Two taps half a window apart over a 60 ms line, so their windows sum to a steady level. A
    speed of 0.5 gives an octave down, 0.25 two octaves down. One channel, sample by sample. */
class DelayPitchShifter
{
public:
    void prepare (double sampleRate);
    void setPitchFactor (float factor) noexcept;
    void reset() noexcept;
    float processSample (float x) noexcept { return tapA.processSample (x) + tapB.processSample (x); }

    SingleDelay tapA, tapB;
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
    channels share one line of stereo frames (left, right), so each tap reads both channels at
    one position with one load, and the taps' positions and windows are worked out once for both.
    Every output sample is exactly (tapA + tapB) x gain of a DelayPitchShifter prepared, set and
    reset alike and fed that channel sample by sample. */
class StereoDelayPitchShifter
{
public:
    void prepare (double sampleRate);
    void setPitchFactor (float factor) noexcept;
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

    int getLength() const noexcept { return length; }
    int getWritePosition() const noexcept { return write; }
    float getReadPosition (int tap) const noexcept { return tap == 0 ? readA : readB; }

    /** The longest piece worked at a time. */
    static constexpr int maxPiece = 128;

private:
    /** How many samples from now the line writes at the frame a tap reading at `read` reads
        first (0 .. length - 1). */
    int writesUntil (float read) const noexcept;
    void writeFrames (const float* inLeft, const float* inRight, int count) noexcept;
    /** Both taps' positions before each sample of a piece and after its last (count + 1 each). */
    void stepPositions (float* positionsA, float* positionsB, int count) noexcept;
    template <typename Sink>
    void processInto (const float* inLeft, const float* inRight, int numSamples, float gain, Sink& sink) noexcept;

    std::vector<float> line; // length + 1 frames; the last repeats the first for interpolation
    int length = 1;
    float lengthF = 1.0f;
    int write = 0;
    float readA = 0.0f, readB = 0.0f;
    float speed = 1.0f;
    bool exactSteps = false; // every position a multiple of the speed, added without rounding
    bool wideLanes = false, wideLanesAllowed = true;
};

} // namespace qs::dsp
