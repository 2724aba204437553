#pragma once

#include <complex>
#include <memory>
#include <vector>

namespace qs::dsp::pitchshift
{

/** Complex products by the plain formula: the library operator handles infinities per C
    Annex G through a call per product, which the spectral loops cannot afford. */
template <typename T>
inline std::complex<T> multiply (std::complex<T> a, std::complex<T> b) noexcept
{
    return { a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real() };
}

/** a x conj(b). */
template <typename T>
inline std::complex<T> multiplyConj (std::complex<T> a, std::complex<T> b) noexcept
{
    return { a.real() * b.real() + a.imag() * b.imag(), a.imag() * b.real() - a.real() * b.imag() };
}

/** A short-time Fourier transform over FFTW (single precision) for the spectral pitch shifter.

    - Spectrum: the half-bin-shifted real spectrum, bin b at frequency (b + 0.5) / N cycles per
      sample, b = 0 .. N/2 - 1. It needs no DC or Nyquist special case, and N/2 bins describe a
      real frame completely. Computed with one complex FFT of N/2 points and twiddles.
    - FFT length N: the smallest length of at least the window, a multiple of 4, with no prime
      factor above 5 (5760 for a 0.12 s window at 48 kHz, 5400 at 44.1 kHz).
    - Windows: Kaiser for analysis and synthesis, its shape set by the overlap (the main lobe
      spans window / interval bins), centred on the frame's time origin.
    - Output: overlap-add into a ring together with the sum of the window products at every
      slot; a read divides by that sum (floored at `floorWeight` x its steady mean), so any
      interval reconstructs exactly.
    - State: the input history and the output rings are separate objects that can be copied
      into a spare and worked on directly, so a caller can analyse from a snapshot of the input
      or read from a snapshot of the output without touching the live state.

    configure() allocates and plans (off the audio thread, the planner serialised process-wide);
    everything else allocates nothing. The transform of one channel is one analysis step, the
    synthesis of one channel one synthesis step. */
class SpectralStft
{
public:
    using Complex = std::complex<float>;

    struct InputState
    {
        std::vector<float> ring; // channels x length, channel-major
        int length = 0;
        int writePosition = 0;
    };

    struct OutputState
    {
        std::vector<float> sum;     // channels x length, channel-major
        std::vector<float> weights; // length
        int length = 0;
        int readPosition = 0;
    };

    SpectralStft();
    ~SpectralStft();
    SpectralStft (const SpectralStft&) = delete;
    SpectralStft& operator= (const SpectralStft&) = delete;

    /** Allocates and plans. extraHistory: input samples kept beyond the window, so a frame can
        end that many samples before the newest one. */
    void configure (int channels, int windowSamples, int extraHistory, int intervalSamples);

    /** Clears input and output. floorWeight: the smallest divisor of a read, as a fraction of
        the steady window-product sum (a just-started output fades in instead of blowing up). */
    void reset (float floorWeight);

    static int fftSizeFor (int windowSamples) noexcept;

    int getFftSize() const noexcept { return fftSize; }
    int getBandCount() const noexcept { return fftSize / 2; }
    int getInterval() const noexcept { return interval; }
    int getWindowSamples() const noexcept { return window; }
    int getChannels() const noexcept { return channels; }

    /** Newest input sample to the window's time origin; the origin to the last output sample of
        a frame. Their sum is the window length: the delay of an unchanged spectrum. */
    int analysisLatency() const noexcept { return window - origin; }
    int synthesisLatency() const noexcept { return origin; }

    InputState& input() noexcept { return *inputState; }
    OutputState& output() noexcept { return *outputState; }

    /** Writes count samples of every channel into the input ring (channel c from data[c] + start). */
    void writeInput (const float* const* data, int start, int count) noexcept;

    /** Copies of the states, sized alike (no allocation once the target has the size). */
    void copyInput (InputState& target) const;
    /** Copies the read position and the next `count` slots: what a reader of `count` samples needs. */
    void copyOutput (OutputState& target, int count) const;

    /** One analysis step: the window ending `endOffset` samples before the newest sample of
        `from`, channel `channel`, into spectrum(channel). */
    void analyse (const InputState& from, int channel, int endOffset) noexcept;

    /** One synthesis step: spectrum(channel) overlap-added at the live output's read position
        (the window products are added with channel 0). */
    void synthesise (int channel) noexcept;

    /** The normalised sample of each channel at the read position of `state`, then moves it on
        by one (clearing the slot). */
    void readAndAdvance (OutputState& state, float* const* out, int index) const noexcept;
    void advance (OutputState& state, int count) const noexcept;

    Complex* spectrum (int channel) noexcept { return spectra.data() + (size_t) channel * (size_t) getBandCount(); }

    /** The forward and inverse transform of one frame alone (the frame rotated, N samples). */
    void forward (const float* frame, Complex* bins) noexcept;
    void inverse (const Complex* bins, float* frame) noexcept;

private:
    struct Plans;

    int channels = 0, window = 0, interval = 0, fftSize = 0, origin = 0;
    float readFloor = 0.0f;

    std::vector<float> analysisWindow, synthesisWindow, frameBuffer;
    std::vector<Complex> spectra, twiddle, postTwiddle;
    std::unique_ptr<InputState> inputState;
    std::unique_ptr<OutputState> outputState;
    std::unique_ptr<Plans> plans;
};

} // namespace qs::dsp::pitchshift
