/*
 * Generates second or third harmonics band by band, and shifts pitch with pairs of moving delay
 * taps. The design function fills a bank with coefficients and clears its state; after that, one
 * call per sample filters the input into bands, forms a complex signal in each and multiplies its
 * phase. The pitch shifter reads two delay lines at a speed different from the writing speed, and
 * fades each tap out where its read position meets the write position. Its stereo routine relies
 * on both shifters being prepared, set and reset alike.
 */
#include "ERBFilterBank.h"

#include "FastInverseSqrt.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <utility>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace qs::dsp
{

namespace
{
// Compared with the squared amplitude, so it corresponds to an amplitude of about 0.000345.
constexpr float energyFloor = 1.1920929e-7f;
} // namespace

// Bands are spaced evenly on the ERB scale of the output, and each resonator is tuned to the input
// frequency whose harmonic lands there. An ERB position of 21.3 gives 2058.3 Hz, so harmonic 2
// listens at about 1029 Hz. Density and harmonic must be non-zero, as both are divisors.
void designERBFilterBank (ERBFilterBank& bank, double harmonic, double startErb, double density, double sampleRate) noexcept
{
    constexpr int n = ERBFilterBank::numBands;
    for (float* state : { bank.bpState1, bank.bpState2, bank.reState1, bank.reState2, bank.imState1, bank.imState2 })
        std::fill (state, state + n, 0.0f);

    const double step = 4.0 / density;
    const double twoPi = 2.0 * 3.14159265358979323846;

    for (int j = 0; j < n; ++j)
    {
        const double erb = startErb + j * step;
        const double fc = 228.7 * (std::pow (10.0, erb / 21.3) - 1.0);
        const double resonator = fc / harmonic;

        // Written as a negation so that a NaN rate is caught too. Bands close to Nyquist are
        // muted, before the tangent below grows without bound: at 48 kHz the limit is 21.6 kHz.
        if (! (sampleRate > 0.0) || resonator >= 0.45 * sampleRate)
        {
            // With the state cleared above, zero coefficients keep the band's output at exactly
            // zero, so the sample loop needs no test for unused bands.
            for (float* c : { bank.a1, bank.a2, bank.b0, bank.b1, bank.b2, bank.re1, bank.re2, bank.im1, bank.im2 })
                c[j] = 0.0f;
            continue;
        }

        const double w = twoPi * resonator;
        // Prewarping for the bilinear transform, so the digital peak falls on the resonator
        // frequency itself.
        const double k = w / std::tan (w / (2.0 * sampleRate));
        const double u = (k / w) * (k / w);
        const double q = 0.5 * (24.7 + 0.108 * fc) / (density * harmonic);
        const double r = k / (w * q);

        const double a0 = u + r + 1.0;
        const double b0 = r / a0;
        const double A1 = 2.0 * (1.0 - u) / a0;
        const double A2 = (u - r + 1.0) / a0;

        // The complex root copes with a negative discriminant, the case of a conjugate pole pair.
        // A1 = -1.8 and A2 = 0.9 give a root of 0.6i, so the pole is 0.9 + 0.3i, and the
        // denominator rebuilt from it is again -1.8 and 0.9.
        const auto s = std::sqrt (std::complex<double> (A1 * A1 - 4.0 * A2, 0.0));
        const double pr = (s.real() - A1) / 2.0;
        const double pi = std::abs (s.imag()) / 2.0;

        bank.a1[j] = (float) (-2.0 * pr);
        bank.a2[j] = (float) (pr * pr + pi * pi);
        bank.b0[j] = (float) b0;
        bank.b1[j] = 0.0f;
        bank.b2[j] = (float) -b0;
        // For a conjugate pair p and p', these are the real and imaginary parts of (1 - p' z^-1)
        // squared over the shared denominator. That cancels the band's pole at the negative
        // frequency and leaves a nearly analytic signal, whose phase can be multiplied.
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
        // Three transposed direct form II sections in series and parallel: the band-pass feeds
        // both the real and the imaginary one. In each, the first state must be updated before the
        // second, because it uses the second's old value.
        const float y = bank.b0[j] * x + bank.bpState1[j];
        bank.bpState1[j] = bank.b1[j] * x + bank.bpState2[j] - bank.a1[j] * y;
        bank.bpState2[j] = bank.b2[j] * x - bank.a2[j] * y;

        const float re = y + bank.reState1[j];
        bank.reState1[j] = bank.re1[j] * y + bank.reState2[j] - bank.a1[j] * re;
        bank.reState2[j] = bank.re2[j] * y - bank.a2[j] * re;

        // The imaginary numerator has no undelayed term, so its output is the stored state alone.
        const float im = bank.imState1[j];
        bank.imState1[j] = bank.im1[j] * y + bank.imState2[j] - bank.a1[j] * im;
        bank.imState2[j] = bank.im2[j] * y - bank.a2[j] * im;

        const float e = re * re + im * im;
        // Bands at or below the energy floor add nothing; computed for every band, selected
        // without a branch.
        const float safeE = std::max (e, energyFloor);
        // The gate removes quiet bands while safeE keeps the divisor above zero, so silence cannot
        // produce NaN.
        const float gate = e > energyFloor ? 1.0f : 0.0f;
        // Mode 1 doubles the phase and mode 2 triples it, both keeping the amplitude. For re 0.3
        // and im 0.4 the amplitude is 0.5; mode 1 gives about -0.07 / 0.5 = -0.14, mode 2 gives
        // -0.39 * 0.3 / 0.25 = -0.468.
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

// Picks the mode once per sample and hands it on as a template argument, which keeps the test out
// of the band loop.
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

//==============================================================================
float SingleDelay::windowGainAt (float read, std::size_t write, float lineLength) noexcept
{
    // Line positions stay far below 2^24, where an int converts exactly like the size_t.
    const float w = (float) (int) write;
    // How far the read position lies ahead of the write position, as a share of the line. Length
    // 100, read 10 and write 90 wrap to 0.2.
    const float phase = read >= w ? (read - w) / lineLength : (read - w + lineLength) / lineLength;

    // The phase lies in 0..1, where truncating is flooring (and cheaper than the general floor).
    const float shifted = phase + 0.25f;
    const float whole = shifted >= 0.0f && shifted < 1048576.0f ? (float) (int) shifted : std::floor (shifted);
    // Approximates a cosine by a parabola and one correction, giving the window (1 - cos (2 pi
    // phase)) / 2. It is 0 at phase 0, where the read position meets the write position and the
    // sound would jump, and 1 at phase 0.5. Phase 0.2 gives about 0.346 and phase 0.7 about 0.654,
    // so taps half a line apart sum to 1.
    float t = phase - (whole + 0.25f);
    t = 16.0f * t * (std::abs (t) - 0.5f);
    t = t + 0.225f * t * (std::abs (t) - 1.0f);
    return (1.0f - t) * 0.5f;
}

float SingleDelay::processSample (float x) noexcept
{
    buffer[writeIndex] = x;
    // The second copy lets the interpolation read one place past the end of the line without
    // wrapping the index.
    buffer[writeIndex + length] = x;

    const float r = readPos;
    const auto i = (std::size_t) r;
    const float f = r - (float) i;
    const float v = buffer[i] * (1.0f - f) + buffer[i + 1] * f;

    readPos = r + pitchFactor;
    // One subtraction suffices as long as the pitch factor lies between 0 and the line length.
    if (readPos >= lengthF)
        readPos -= lengthF;

    writeIndex = writeIndex + 1 == length ? 0 : writeIndex + 1;
    // The window is evaluated after both positions have advanced; processPair stores its positions
    // at the same point.
    return v * windowGain();
}

namespace
{
#if defined(__SSE2__)
/** windowGainAt for four taps at once, the same operations in the same order (a division, no
    reciprocal; truncation for the floor, exact for the phases of 0..1 a tap has). False, and
    nothing written, when a shifted phase lies outside where truncating is flooring. */
bool windowGains4 (const float* read, const float* write, float lineLength, float* gains) noexcept
{
    const __m128 r = _mm_loadu_ps (read), w = _mm_loadu_ps (write);
    const __m128 length = _mm_set1_ps (lineLength), quarter = _mm_set1_ps (0.25f);
    const __m128 signMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));

    const __m128 difference = _mm_sub_ps (r, w);
    const __m128 ahead = _mm_cmpge_ps (r, w);
    // Selects per lane between the plain and the wrapped distance, in place of the scalar
    // version's branch.
    const __m128 numerator = _mm_or_ps (_mm_and_ps (ahead, difference), _mm_andnot_ps (ahead, _mm_add_ps (difference, length)));
    const __m128 phase = _mm_div_ps (numerator, length);
    const __m128 shifted = _mm_add_ps (phase, quarter);

    // Comparisons with NaN are false, so such a lane also sends the group to the scalar path.
    const __m128 inRange = _mm_and_ps (_mm_cmpge_ps (shifted, _mm_setzero_ps()), _mm_cmplt_ps (shifted, _mm_set1_ps (1048576.0f)));
    if (_mm_movemask_ps (inRange) != 0xf)
        return false;

    const __m128 whole = _mm_cvtepi32_ps (_mm_cvttps_epi32 (shifted));
    __m128 t = _mm_sub_ps (phase, _mm_add_ps (whole, quarter));
    t = _mm_mul_ps (_mm_mul_ps (_mm_set1_ps (16.0f), t), _mm_sub_ps (_mm_and_ps (t, signMask), _mm_set1_ps (0.5f)));
    t = _mm_add_ps (t, _mm_mul_ps (_mm_mul_ps (_mm_set1_ps (0.225f), t), _mm_sub_ps (_mm_and_ps (t, signMask), _mm_set1_ps (1.0f))));
    _mm_storeu_ps (gains, _mm_mul_ps (_mm_sub_ps (_mm_set1_ps (1.0f), t), _mm_set1_ps (0.5f)));
    return true;
}
#endif
} // namespace

// Runs two shifters in lockstep: length, speed, write position and read positions come from the
// left one and are written to both at the end. Input for a piece is read completely before its
// output is written, so the buffers may be the same.
void DelayPitchShifter::processPair (DelayPitchShifter& left, DelayPitchShifter& right, const float* inLeft,
                                     const float* inRight, float* outLeft, float* outRight, int numSamples, float gain) noexcept
{
    // The pair's shared state: the write position and both taps' read positions.
    const std::size_t length = left.tapA.length;
    const float lengthF = left.tapA.lengthF;
    const float speed = left.tapA.pitchFactor;
    std::size_t write = left.tapA.writeIndex;
    float readA = left.tapA.readPos, readB = left.tapB.readPos;

    float* lineLA = left.tapA.buffer.data();
    float* lineLB = left.tapB.buffer.data();
    float* lineRA = right.tapA.buffer.data();
    float* lineRB = right.tapB.buffer.data();

    const auto advance = [speed, lengthF] (float r) noexcept {
        const float next = r + speed;
        return next >= lengthF ? next - lengthF : next;
    };

    // In pieces: first, sample by sample, the line writes and reads (a read may fall on a place
    // written earlier in the same piece) and the positions the windows are taken at; then the
    // windows, four at a time where the processor allows, and the output.
    constexpr int piece = 64;
    float positionA[piece], positionB[piece], writeAt[piece];
    float tapLA[piece], tapRA[piece], tapLB[piece], tapRB[piece], gainA[piece], gainB[piece];

    for (int start = 0; start < numSamples; start += piece)
    {
        const int count = std::min (piece, numSamples - start);

        for (int n = 0; n < count; ++n)
        {
            const float xL = inLeft[start + n], xR = inRight[start + n];
            for (auto [line, x] : { std::pair (lineLA, xL), std::pair (lineLB, xL), std::pair (lineRA, xR), std::pair (lineRB, xR) })
            {
                line[write] = x;
                line[write + length] = x;
            }

            // Read positions lie in 0 .. length, where int and size_t convert alike.
            const int iA = (int) readA, iB = (int) readB;
            const float fA = readA - (float) iA, fB = readB - (float) iB;
            tapLA[n] = lineLA[iA] * (1.0f - fA) + lineLA[iA + 1] * fA;
            tapRA[n] = lineRA[iA] * (1.0f - fA) + lineRA[iA + 1] * fA;
            tapLB[n] = lineLB[iB] * (1.0f - fB) + lineLB[iB + 1] * fB;
            tapRB[n] = lineRB[iB] * (1.0f - fB) + lineRB[iB + 1] * fB;

            readA = advance (readA);
            readB = advance (readB);
            write = write + 1 == length ? 0 : write + 1;
            positionA[n] = readA;
            positionB[n] = readB;
            // Kept as float for the vector code; line positions are small enough to convert back
            // exactly.
            writeAt[n] = (float) (int) write;
        }

        int n = 0;
#if defined(__SSE2__)
        // When either window is refused, the scalar loop resumes at the same n and computes both
        // gains again for that group.
        for (; n + 4 <= count; n += 4)
            if (! windowGains4 (positionA + n, writeAt + n, lengthF, gainA + n)
                || ! windowGains4 (positionB + n, writeAt + n, lengthF, gainB + n))
                break;
#endif
        for (; n < count; ++n)
        {
            gainA[n] = SingleDelay::windowGainAt (positionA[n], (std::size_t) writeAt[n], lengthF);
            gainB[n] = SingleDelay::windowGainAt (positionB[n], (std::size_t) writeAt[n], lengthF);
        }

        for (int k = 0; k < count; ++k)
        {
            outLeft[start + k] = (tapLA[k] * gainA[k] + tapLB[k] * gainB[k]) * gain;
            outRight[start + k] = (tapRA[k] * gainA[k] + tapRB[k] * gainB[k]) * gain;
        }
    }

    // Storing the positions in both shifters keeps them aligned for the next block.
    for (auto* shifter : { &left, &right })
    {
        shifter->tapA.writeIndex = shifter->tapB.writeIndex = write;
        shifter->tapA.readPos = readA;
        shifter->tapB.readPos = readB;
    }
}

void DelayPitchShifter::prepare (double sampleRate)
{
    // A line of 60 ms, 2880 samples at 48 kHz. The minimum of one keeps the length usable as a
    // divisor.
    const auto n = (std::size_t) std::max (1.0, sampleRate * 0.06);

    for (auto* tap : { &tapA, &tapB })
    {
        tap->length = n;
        tap->lengthF = (float) n;
        tap->buffer.resize (2 * n, 0.0f);
        tap->writeIndex = 0;
        tap->pitchFactor = 1.0f;
    }

    tapA.phaseOffset = 0.0f;
    tapA.readPos = 0.0f;
    tapB.phaseOffset = 0.5f;
    // Half a line behind tapA, so one tap is at full gain while the other is silent.
    tapB.readPos = 0.5f * (float) n;
}

// Both taps need the same speed, or their half-line spacing and the constant sum of their windows
// would drift.
void DelayPitchShifter::setPitchFactor (float factor) noexcept
{
    tapA.pitchFactor = tapB.pitchFactor = factor;
}

// Clears the lines and restores the tap spacing from phaseOffset; the pitch factor stays as set.
void DelayPitchShifter::reset() noexcept
{
    for (auto* tap : { &tapA, &tapB })
    {
        std::fill (tap->buffer.begin(), tap->buffer.end(), 0.0f);
        tap->writeIndex = 0;
        tap->readPos = tap->phaseOffset * tap->lengthF;
    }
}

} // namespace qs::dsp
