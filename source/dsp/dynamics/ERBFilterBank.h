#pragma once

#include <algorithm>
#include <initializer_list>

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

    /** The bands start from silence; the design stays. */
    void clearState() noexcept
    {
        for (float* state : { bpState1, bpState2, reState1, reState2, imState1, imState2 })
            std::fill (state, state + numBands, 0.0f);
    }
};

/** Clears the bank's state and designs its bands. A band whose resonator (output frequency /
    harmonic) lies at or above 0.45 of the sample rate cannot be designed (the bilinear warp
    breaks down there): it gets all-zero coefficients and adds nothing. */
void designERBFilterBank (ERBFilterBank& bank, double harmonic, double startErb, double density, double sampleRate) noexcept;

/** Advances every band by one input sample; returns the mode's harmonic sum (0 for a mode other
    than 1 or 2, the state advancing all the same). */
float processERBFilterBank (ERBFilterBank& bank, float x, int mode) noexcept;

} // namespace qs::dsp
