/*
 * Generates harmonics of the input band by band. The design step places each resonator at its
 * output frequency divided by `harmonic`; per sample, a band-pass feeds two sections giving the
 * real and imaginary parts of a nearly analytic signal, whose phase is then multiplied. Design
 * must run before processing, and the bands sound at their intended frequencies only if harmonic 2
 * goes with mode 1 and harmonic 3 with mode 2.
 */
#include "dsp/dynamics/ERBFilterBank.h"

#include "dsp/shared/FastInverseSqrt.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <utility>

namespace qs::dsp
{

namespace
{
// Compared with a squared magnitude, so it corresponds to an amplitude of about 3.45e-4.
constexpr float energyFloor = 1.1920929e-7f;
} // namespace

void designERBFilterBank (ERBFilterBank& bank, double harmonic, double startErb, double density, double sampleRate) noexcept
{
    constexpr int n = ERBFilterBank::numBands;
    bank.clearState();

    const double step = 4.0 / density;
    const double twoPi = 2.0 * 3.14159265358979323846;

    for (int j = 0; j < n; ++j)
    {
        // `startErb` must be above 0: at erb 0, fc is 0 and k below becomes 0/0. A density of 4
        // gives a step of 1, so the bands span 31 units.
        const double erb = startErb + j * step;
        const double fc = 228.7 * (std::pow (10.0, erb / 21.3) - 1.0);
        const double resonator = fc / harmonic;

        // The negated test also catches a NaN rate.
        if (! (sampleRate > 0.0) || resonator >= 0.45 * sampleRate)
        {
            for (float* c : { bank.a1, bank.a2, bank.b0, bank.b1, bank.b2, bank.re1, bank.re2, bank.im1, bank.im2 })
                c[j] = 0.0f;
            continue;
        }

        const double w = twoPi * resonator;
        // Prewarps the bilinear transform so the centre lands exactly on `resonator`. At a quarter
        // of the sample rate the tangent is 1, so u = 1, A1 = 0.
        const double k = w / std::tan (w / (2.0 * sampleRate));
        const double u = (k / w) * (k / w);
        const double q = 0.5 * (24.7 + 0.108 * fc) / (density * harmonic);
        const double r = k / (w * q);

        const double a0 = u + r + 1.0;
        const double b0 = r / a0;
        const double A1 = 2.0 * (1.0 - u) / a0;
        const double A2 = (u - r + 1.0) / a0;

        const auto s = std::sqrt (std::complex<double> (A1 * A1 - 4.0 * A2, 0.0));
        const double pr = (s.real() - A1) / 2.0;
        const double pi = std::abs (s.imag()) / 2.0;

        bank.a1[j] = (float) (-2.0 * pr);
        bank.a2[j] = (float) (pr * pr + pi * pi);
        bank.b0[j] = (float) b0;
        bank.b1[j] = 0.0f;
        bank.b2[j] = (float) -b0;
        // With pole p = pr + i pi, these are the numerator parts of (1 - p* / z) / (1 - p / z),
        // expanded over the band-pass's own denominator. It cancels the conjugate pole, leaving
        // mainly positive frequencies.
        bank.re1[j] = (float) (-2.0 * pr);
        bank.re2[j] = (float) (pr * pr - pi * pi);
        bank.im1[j] = (float) (2.0 * pi);
        bank.im2[j] = (float) (-2.0 * pr * pi);
    }
}

namespace
{
/** One sample through every band. The bands' contributions go to an array first and are summed
    in band order afterwards, so the per-band loop has no reduction and vectorises. */
template <int mode>
float processBands (ERBFilterBank& bank, float x) noexcept
{
    constexpr int n = ERBFilterBank::numBands;
    float contribution[n];

    for (int j = 0; j < n; ++j)
    {
        const float y = bank.b0[j] * x + bank.bpState1[j];
        // The first state must be updated before the second, whose previous value it reads.
        bank.bpState1[j] = bank.b1[j] * x + bank.bpState2[j] - bank.a1[j] * y;
        bank.bpState2[j] = bank.b2[j] * x - bank.a2[j] * y;

        const float re = y + bank.reState1[j];
        bank.reState1[j] = bank.re1[j] * y + bank.reState2[j] - bank.a1[j] * re;
        bank.reState2[j] = bank.re2[j] * y - bank.a2[j] * re;

        const float im = bank.imState1[j];
        bank.imState1[j] = bank.im1[j] * y + bank.imState2[j] - bank.a1[j] * im;
        bank.imState2[j] = bank.im2[j] * y - bank.a2[j] * im;

        const float e = re * re + im * im;
        // Bands at or below the energy floor add nothing; computed for every band, selected
        // without a branch.
        const float safeE = std::max (e, energyFloor);
        const float gate = e > energyFloor ? 1.0f : 0.0f;
        // For magnitude m and phase t, mode 1 yields m cos 2t and mode 2 m cos 3t. With re = 0.3,
        // im = 0.4 they give about -0.14 and -0.468.
        if constexpr (mode == 1)
            contribution[j] = gate * (re * re - im * im) * fastInverseSqrt (safeE);
        else if constexpr (mode == 2)
            contribution[j] = gate * (re * re - 3.0f * im * im) * re / safeE;
        else
            contribution[j] = 0.0f;
    }

    float sum = 0.0f;
    for (int j = 0; j < n; ++j)
        sum += contribution[j];
    return sum;
}
} // namespace

float processERBFilterBank (ERBFilterBank& bank, float x, int mode) noexcept
{
    if (mode == 1)
        return processBands<1> (bank, x) * 0.0625f;
    if (mode == 2)
        return processBands<2> (bank, x) * 0.0625f;

    // Any other mode: the sections advance all the same, and nothing sounds.
    processBands<0> (bank, x);
    return 0.0f;
}

} // namespace qs::dsp
