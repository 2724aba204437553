/*
 * Turns windowed stretches of input into half-bin-shifted spectra and overlap-adds the inverse
 * transforms into a normalised output. configure sizes the buffers and builds the windows,
 * twiddles and FFT plans, so it has to run first. Samples then go from writeInput into the input
 * ring, through analyse into the spectra a caller may edit, through synthesise into the output
 * ring, and out by readAndAdvance. The transforms share one frame buffer and one pair of FFT
 * arrays, so two may not run at once on the same object.
 */
#include "dsp/pitch/SpectralStft.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace qs::dsp::pitchshift
{

namespace
{
/** FFTW's planner is not thread-safe: every plan of the process is made and destroyed under it. */
std::mutex& plannerMutex()
{
    static std::mutex m;
    return m;
}

// Sums the power series of the modified Bessel function I0, getting each term from the one before.
// It stops once a term is too small to change the double sum, or after 63 terms.
double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 64; ++k)
    {
        term *= (x * 0.5 / k) * (x * 0.5 / k);
        sum += term;
        if (term < sum * 1e-17)
            break;
    }
    return sum;
}

bool hasOnlySmallFactors (int n) noexcept
{
    for (const int p : { 2, 3, 5 })
        while (n % p == 0)
            n /= p;
    return n == 1;
}
} // namespace

// Owns the FFT arrays and the two plans bound to them. Both directions read in and write out, so a
// result has to be taken before the next transform runs.
struct SpectralStft::Plans
{
    explicit Plans (int points) : size (points)
    {
        const std::lock_guard<std::mutex> lock (plannerMutex());
        in = fftwf_alloc_complex ((size_t) points);
        out = fftwf_alloc_complex ((size_t) points);
        // Written here, so the audio thread's first transform finds their pages mapped: fresh
        // memory costs a page fault a page on first touch (a hundred of them for the longest
        // blocks).
        std::fill_n (reinterpret_cast<float*> (in), 2 * (size_t) points, 0.0f);
        std::fill_n (reinterpret_cast<float*> (out), 2 * (size_t) points, 0.0f);
        forwardPlan = fftwf_plan_dft_1d (points, in, out, FFTW_FORWARD, FFTW_ESTIMATE);
        inversePlan = fftwf_plan_dft_1d (points, in, out, FFTW_BACKWARD, FFTW_ESTIMATE);
    }

    ~Plans()
    {
        const std::lock_guard<std::mutex> lock (plannerMutex());
        fftwf_destroy_plan (forwardPlan);
        fftwf_destroy_plan (inversePlan);
        fftwf_free (in);
        fftwf_free (out);
    }

    Complex* input() noexcept { return reinterpret_cast<Complex*> (in); }
    Complex* output() noexcept { return reinterpret_cast<Complex*> (out); }

    int size;
    fftwf_complex* in = nullptr;
    fftwf_complex* out = nullptr;
    fftwf_plan forwardPlan = nullptr;
    fftwf_plan inversePlan = nullptr;
};

SpectralStft::SpectralStft()
    : inputState (std::make_unique<InputState>()), outputState (std::make_unique<OutputState>())
{
}

SpectralStft::~SpectralStft() = default;

// Rounds the window up to a multiple of 4, then steps by 4 until only factors of 2, 3 and 5
// remain: a window of 42 gives 44 = 4 x 11, which is refused, then 48.
int SpectralStft::fftSizeFor (int windowSamples) noexcept
{
    int n = std::max (4, (windowSamples + 3) / 4 * 4);
    while (! hasOnlySmallFactors (n))
        n += 4;
    return n;
}

void SpectralStft::configure (int channelCount, int windowSamples, int extraHistory, int intervalSamples)
{
    channels = std::max (1, channelCount);
    window = std::max (1, windowSamples);
    interval = std::max (1, intervalSamples);
    fftSize = fftSizeFor (window);
    origin = window / 2;

    // The main lobe spans (window / interval) bins: wide enough to hide the hop, no wider.
    const double halfLobe = 0.5 * (double) window / (double) interval;
    // With a window of 4 intervals the half lobe is 2 and beta is pi x sqrt(3), about 5.44. At 2
    // intervals or fewer the root is clamped to 0 and the window becomes rectangular.
    const double beta = M_PI * std::sqrt (std::max (0.0, halfLobe * halfLobe - 1.0));
    analysisWindow.resize ((size_t) window);
    const double norm = 1.0 / besselI0 (beta);
    for (int n = 0; n < window; ++n)
    {
        const double x = 2.0 * ((double) n + 0.5) / (double) window - 1.0;
        analysisWindow[(size_t) n] = (float) (besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - x * x))) * norm);
    }
    synthesisWindow = analysisWindow;

    frameBuffer.assign ((size_t) fftSize, 0.0f);
    const int bands = fftSize / 2;
    spectra.assign ((size_t) (channels * bands), {});
    twiddle.resize ((size_t) bands);
    postTwiddle.resize ((size_t) bands);
    for (int m = 0; m < bands; ++m)
    {
        const double a = -2.0 * M_PI * (double) m / (double) fftSize;
        twiddle[(size_t) m] = { (float) std::cos (a), (float) std::sin (a) };
        const double p = -2.0 * M_PI * ((double) m + 0.5) / (double) fftSize;
        postTwiddle[(size_t) m] = { (float) std::cos (p), (float) std::sin (p) };
    }

    plans.reset();
    plans = std::make_unique<Plans> (bands);

    inputState->length = window + std::max (0, extraHistory);
    inputState->ring.assign ((size_t) (channels * inputState->length), 0.0f);
    // Longer than the window, so a frame laid down from the read position never wraps round onto
    // its own first sample.
    outputState->length = window + interval + 1;
    outputState->sum.assign ((size_t) (channels * outputState->length), 0.0f);
    outputState->weights.assign ((size_t) outputState->length, 0.0f);
    reset (0.1f);
}

void SpectralStft::reset (float floorWeight)
{
    std::fill (inputState->ring.begin(), inputState->ring.end(), 0.0f);
    inputState->writePosition = 0;
    std::fill (outputState->sum.begin(), outputState->sum.end(), 0.0f);
    std::fill (outputState->weights.begin(), outputState->weights.end(), 0.0f);
    outputState->readPosition = 0;
    std::fill (spectra.begin(), spectra.end(), Complex {});

    double products = 0.0;
    for (int n = 0; n < window; ++n)
        products += (double) analysisWindow[(size_t) n] * (double) synthesisWindow[(size_t) n];
    // The window products divided by the interval are the mean weight a slot collects when a frame
    // is added every interval. The tiny constant keeps the divisor above zero even with a
    // floorWeight of 0.
    readFloor = (float) (std::max (0.0f, floorWeight) * products / (double) interval) + 1e-30f;
}

void SpectralStft::writeInput (const float* const* data, int start, int count) noexcept
{
    auto& state = *inputState;
    const int length = state.length;
    count = std::min (count, length);
    for (int c = 0; c < channels; ++c)
    {
        float* ring = state.ring.data() + (size_t) c * (size_t) length;
        int p = state.writePosition;
        for (int i = 0; i < count; ++i)
        {
            ring[p] = data[c][start + i];
            if (++p == length)
                p = 0;
        }
    }
    state.writePosition = (state.writePosition + count) % length;
}

void SpectralStft::copyInput (InputState& target) const
{
    target.length = inputState->length;
    target.writePosition = inputState->writePosition;
    target.ring.resize (inputState->ring.size());
    std::copy (inputState->ring.begin(), inputState->ring.end(), target.ring.begin());
}

// Slots outside the copied run keep whatever an earlier copy left there, so the target is good for
// reading count samples and no more.
void SpectralStft::copyOutput (OutputState& target, int count) const
{
    const auto& live = *outputState;
    const int length = live.length;
    if (target.length != length)
    {
        target.length = length;
        target.sum.assign (live.sum.size(), 0.0f);
        target.weights.assign (live.weights.size(), 0.0f);
    }
    target.readPosition = live.readPosition;
    count = std::min (count, length);

    int p = live.readPosition;
    for (int i = 0; i < count; ++i)
    {
        for (int c = 0; c < channels; ++c)
            target.sum[(size_t) (c * length + p)] = live.sum[(size_t) (c * length + p)];
        target.weights[(size_t) p] = live.weights[(size_t) p];
        if (++p == length)
            p = 0;
    }
}

// Packs sample pairs into complex values, even sample real and odd sample imaginary, so N real
// samples need only N/2 points. The twiddle before the FFT moves its bins up by half a bin.
void SpectralStft::forward (const float* frame, Complex* bins) noexcept
{
    const int m = fftSize / 2;
    Complex* in = plans->input();
    for (int k = 0; k < m; ++k)
        in[k] = multiply (Complex (frame[2 * k], frame[2 * k + 1]), twiddle[(size_t) k]);

    fftwf_execute (plans->forwardPlan);

    const Complex* z = plans->output();
    for (int b = 0; b < m; ++b)
    {
        // z[b] is E + iO, the spectra of the even and odd samples, and the mirrored bin gives E -
        // iO. Half the sum is therefore E, and half the difference divided by i is O. With m = 4,
        // bin 0 pairs with bin 3 and bin 1 with bin 2.
        const Complex mirror = std::conj (z[m - 1 - b]);
        const Complex even = (z[b] + mirror) * 0.5f;
        const Complex diff = z[b] - mirror;
        const Complex odd (0.5f * diff.imag(), -0.5f * diff.real());
        bins[b] = even + multiply (postTwiddle[(size_t) b], odd);
    }
}

// Undoes forward step by step: the mirrored bins separate E and O again, and E + iO goes into the
// FFT. The spectrum passed in stays unchanged.
void SpectralStft::inverse (const Complex* bins, float* frame) noexcept
{
    const int m = fftSize / 2;
    Complex* in = plans->input();
    for (int b = 0; b < m; ++b)
    {
        const Complex mirror = std::conj (bins[m - 1 - b]);
        const Complex even = (bins[b] + mirror) * 0.5f;
        const Complex odd = multiplyConj (bins[b] - mirror, postTwiddle[(size_t) b]) * 0.5f;
        in[b] = even + Complex (-odd.imag(), odd.real());
    }

    fftwf_execute (plans->inversePlan);

    const Complex* z = plans->output();
    // FFTW's backward transform is unnormalised and returns m times the signal.
    const float scale = 1.0f / (float) m;
    for (int k = 0; k < m; ++k)
    {
        const Complex v = multiplyConj (z[k], twiddle[(size_t) k]) * scale;
        frame[2 * k] = v.real();
        frame[2 * k + 1] = v.imag();
    }
}

// The write position is the slot after the newest sample. With length 10, window 6, write position
// 2 and endOffset 1, the start is -5, wrapped to slot 5, and the window ends at slot 0, one before
// the newest. endOffset may not exceed the extra history, or the window would wrap into newer
// samples.
void SpectralStft::analyse (const InputState& from, int channel, int endOffset) noexcept
{
    const int length = from.length;
    const float* ring = from.ring.data() + (size_t) channel * (size_t) length;
    // Oldest sample of the window, as a ring index.
    int p = ((from.writePosition - endOffset - window) % length + length) % length;

    float* frame = frameBuffer.data();
    // The FFT may be longer than the window, and the unused slots lie mid-frame: a window of 5
    // with origin 2 in 8 points fills 0..2 and 6..7, so 3..5 must be zero.
    std::fill (frameBuffer.begin(), frameBuffer.end(), 0.0f);
    for (int n = 0; n < window; ++n)
    {
        const float v = ring[p] * analysisWindow[(size_t) n];
        if (++p == length)
            p = 0;
        // The time origin sits at the window's centre; the transform is antiperiodic, so a
        // sample before it wraps to the end with its sign flipped.
        const int index = n - origin;
        if (index < 0)
            frame[index + fftSize] = -v;
        else
            frame[index] = v;
    }

    forward (frame, spectrum (channel));
}

// Undoes the rotation and sign flip of analyse. The read position does not move here, so all
// channels of one step have to be synthesised before the next read to line up.
void SpectralStft::synthesise (int channel) noexcept
{
    float* frame = frameBuffer.data();
    inverse (spectrum (channel), frame);

    auto& state = *outputState;
    const int length = state.length;
    float* sum = state.sum.data() + (size_t) channel * (size_t) length;
    int p = state.readPosition;
    for (int n = 0; n < window; ++n)
    {
        const int index = n - origin;
        const float v = index < 0 ? -frame[index + fftSize] : frame[index];
        sum[p] += v * synthesisWindow[(size_t) n];
        // An unchanged frame carries both windows, so their product is what a read divides out.
        // The channels share these weights, which is why each step has to include channel 0.
        if (channel == 0)
            state.weights[(size_t) p] += analysisWindow[(size_t) n] * synthesisWindow[(size_t) n];
        if (++p == length)
            p = 0;
    }
}

void SpectralStft::readAndAdvance (OutputState& state, float* const* out, int index) const noexcept
{
    const int length = state.length;
    const int p = state.readPosition;
    const float weight = std::max (state.weights[(size_t) p], readFloor);
    const float scale = 1.0f / weight;
    for (int c = 0; c < channels; ++c)
    {
        float& slot = state.sum[(size_t) (c * length + p)];
        out[c][index] = slot * scale;
        // Emptied because synthesise adds to the slots: an old value would otherwise be mixed into
        // a new frame when the ring comes round.
        slot = 0.0f;
    }
    state.weights[(size_t) p] = 0.0f;
    state.readPosition = p + 1 == length ? 0 : p + 1;
}

// Drops output as if it had been read. A count of at least the ring length clears the whole ring
// and ends on the position it started from.
void SpectralStft::advance (OutputState& state, int count) const noexcept
{
    const int length = state.length;
    count = std::min (count, length);
    int p = state.readPosition;
    for (int i = 0; i < count; ++i)
    {
        for (int c = 0; c < channels; ++c)
            state.sum[(size_t) (c * length + p)] = 0.0f;
        state.weights[(size_t) p] = 0.0f;
        if (++p == length)
            p = 0;
    }
    state.readPosition = p;
}

} // namespace qs::dsp::pitchshift
