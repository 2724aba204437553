#pragma once

#include <cstddef>
#include <vector>

namespace qs::dsp
{

/** Thirty-two band resonators on an ERB-rate grid. Each band's signal is made nearly analytic
    by a complex first-order section, and the bank's output sums a harmonic of every band signal
    at the band's own amplitude: the second harmonic in mode 1, the third in mode 2. Structure of
    arrays, one value per band. */
struct ERBFilterBank
{
    static constexpr int numBands = 32;

    float a1[numBands] {}, a2[numBands] {};
    float b0[numBands] {}, b1[numBands] {}, b2[numBands] {};
    float re1[numBands] {}, re2[numBands] {};
    float im1[numBands] {}, im2[numBands] {};
    float bpState1[numBands] {}, bpState2[numBands] {};
    float reState1[numBands] {}, reState2[numBands] {};
    float imState1[numBands] {}, imState2[numBands] {};
};

/** Clears the bank's state and designs its bands. A band whose resonator (output frequency /
    harmonic) lies at or above 0.45 of the sample rate cannot be designed (the bilinear warp
    breaks down there): it gets all-zero coefficients and adds nothing. */
void designERBFilterBank (ERBFilterBank& bank, double harmonic, double startErb, double density, double sampleRate) noexcept;

/** Advances every band by one input sample; returns the mode's harmonic sum (0 for a mode other
    than 1 or 2, the state advancing all the same). */
float processERBFilterBank (ERBFilterBank& bank, float x, int mode) noexcept;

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
    speed of 0.5 gives an octave down, 0.25 two octaves down. */
class DelayPitchShifter
{
public:
    void prepare (double sampleRate);
    void setPitchFactor (float factor) noexcept;
    void reset() noexcept;
    float processSample (float x) noexcept { return tapA.processSample (x) + tapB.processSample (x); }

    /** A block of both channels of one voice, for two shifters that run in step (prepared, set
        and reset alike, and fed sample for sample together, as a stereo voice is): their taps
        read at the same positions through the same windows, worked out once for the pair here.
        out = (tapA + tapB) * gain, each sample exactly what processSample gives on each shifter. */
    static void processPair (DelayPitchShifter& left, DelayPitchShifter& right, const float* inLeft, const float* inRight,
                             float* outLeft, float* outRight, int numSamples, float gain) noexcept;

    SingleDelay tapA, tapB;
};

} // namespace qs::dsp
