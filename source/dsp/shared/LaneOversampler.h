#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
 #include <immintrin.h>
#endif

// The eight-lane vector values only live inside always-inlined code: the ABI note does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace qs::dsp
{

/** Eight float lanes processed together in the compiler's portable vector type: two SSE
    registers on a plain x86-64 build, one AVX register inside a function compiled for AVX2.
    Every operation is the same IEEE operation lane by lane, so both widths give the same
    results as the scalar code they replace. */
namespace lanes
{

typedef float Floats8 __attribute__ ((vector_size (32)));
typedef std::int32_t Ints8 __attribute__ ((vector_size (32)));
typedef float Floats4 __attribute__ ((vector_size (16)));
typedef std::int32_t Ints4 __attribute__ ((vector_size (16)));

#define QS_LANES_INLINE inline __attribute__ ((always_inline))

template <typename F = Floats8>
QS_LANES_INLINE F load (const float* p) noexcept
{
    F v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

template <typename F>
QS_LANES_INLINE void store (float* p, const F& v) noexcept
{
    std::memcpy (p, &v, sizeof (v));
}

template <typename F = Floats8>
QS_LANES_INLINE F splat (float x) noexcept
{
    return F {} + x;
}

template <typename F, typename I>
QS_LANES_INLINE F select (const I& mask, const F& a, const F& b) noexcept
{
    return (F) (((I) a & mask) | ((I) b & ~mask));
}

/** Correctly rounded square root lane by lane (as std::sqrt). */
QS_LANES_INLINE Floats8 sqrt (const Floats8& value) noexcept
{
    Floats8 x = value;
#if defined(__SSE2__)
    __m128 halves[2];
    std::memcpy (halves, &x, sizeof (x));
    halves[0] = _mm_sqrt_ps (halves[0]);
    halves[1] = _mm_sqrt_ps (halves[1]);
    std::memcpy (&x, halves, sizeof (x));
    return x;
#else
    for (int k = 0; k < 8; ++k)
        x[k] = std::sqrt (x[k]);
    return x;
#endif
}

} // namespace lanes

/** Oversampling by 2^order (order 1..4) of eight lanes stored interleaved (frame i, lane k at
    index 8 i + k): each stage doubles the rate with a half-band low-pass made of two paths of
    first-order all-pass sections (polyphase IIR). The stages are designed exactly as
    juce::dsp::Oversampling designs its maximum-quality polyphase IIR stages and run the same
    arithmetic lane by lane, so every lane equals that oversampler's output bit for bit.

    design() allocates (message thread); up(), down() and reset() do not. */
class LaneOversampler
{
public:
    static constexpr int numLanes = 8;
    static constexpr int maxOrder = 4;
    /** Most input frames one call to up() or down() takes. */
    static constexpr int maxFrames = 32;

    /** Designs the stages for `order` (0 = no oversampling) and clears the states. */
    void design (int newOrder)
    {
        order = juce::jlimit (0, maxOrder, newOrder);

        for (int n = 0; n < order; ++n)
        {
            const float twUp = 0.10f * (n == 0 ? 0.5f : 1.0f);
            const float twDown = 0.12f * (n == 0 ? 0.5f : 1.0f);
            auto& stage = stages[(size_t) n];
            makeCoefficients (twUp, -90.0f + 10.0f * (float) n, stage.up);
            makeCoefficients (twDown, -75.0f + 10.0f * (float) n, stage.down);
            stage.output.assign ((size_t) (numLanes * (maxFrames << (n + 1))), 0.0f);
        }

        reset();
    }

    int getOrder() const noexcept { return order; }

    void reset() noexcept
    {
        for (auto& stage : stages)
        {
            std::fill (stage.up.state.begin(), stage.up.state.end(), 0.0f);
            std::fill (stage.down.state.begin(), stage.down.state.end(), 0.0f);
            std::fill (stage.output.begin(), stage.output.end(), 0.0f);
            std::fill (std::begin (stage.delayDown), std::end (stage.delayDown), 0.0f);
        }
    }

    /** Rounds the all-pass states below 1e-8 to zero, as juce's oversampler does at the end of
        each call; the owner calls this once per block, where that oversampler was called. */
    void snapStates() noexcept
    {
        for (int s = 0; s < order; ++s)
            for (auto* path : { &stages[(size_t) s].up, &stages[(size_t) s].down })
                for (auto& x : path->state)
                    juce::dsp::util::snapToZero (x);
    }

    /** Up-samples `numFrames` (at most maxFrames) frames; returns the numFrames << order frames,
        which the caller may change in place before down(). Order 0 is not handled here. */
    template <typename F = lanes::Floats8>
    QS_LANES_INLINE float* up (const float* input, int numFrames) noexcept
    {
        const float* in = input;
        int n = numFrames;

        for (int s = 0; s < order; ++s)
        {
            auto& stage = stages[(size_t) s];
            upStage<F> (stage.up, in, stage.output.data(), n);
            in = stage.output.data();
            n *= 2;
        }

        return stages[(size_t) (order - 1)].output.data();
    }

    /** Down-samples what up() returned into `numFrames` frames of `output`. */
    template <typename F = lanes::Floats8>
    QS_LANES_INLINE void down (float* output, int numFrames) noexcept
    {
        for (int s = order - 1; s >= 0; --s)
        {
            auto& stage = stages[(size_t) s];
            float* destination = s > 0 ? stages[(size_t) (s - 1)].output.data() : output;
            downStage<F> (stage.down, stage.output.data(), destination, numFrames << s, stage.delayDown);
        }
    }

private:
    struct Path
    {
        std::vector<float> coefficients; // each coefficient repeated for the eight lanes
        std::vector<float> state;        // eight lanes per section
        int numSections = 0, directSections = 0;
    };

    struct Stage
    {
        Path up, down;
        float delayDown[numLanes] {};
        std::vector<float> output; // this stage's up-sampled frames
    };

    static void makeCoefficients (float transitionWidth, float stopbandDb, Path& path)
    {
        auto structure = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (transitionWidth, stopbandDb);
        std::vector<float> alphas;

        for (int i = 0; i < structure.directPath.size(); ++i)
            alphas.push_back (structure.directPath.getObjectPointer (i)->coefficients[0]);
        for (int i = 1; i < structure.delayedPath.size(); ++i)
            alphas.push_back (structure.delayedPath.getObjectPointer (i)->coefficients[0]);

        path.numSections = (int) alphas.size();
        path.directSections = path.numSections - path.numSections / 2;
        path.coefficients.clear();
        for (float a : alphas)
            path.coefficients.insert (path.coefficients.end(), (size_t) numLanes, a);
        path.state.assign ((size_t) (numLanes * path.numSections), 0.0f);
    }

    /** One chain of all-pass sections: y = a x + s, s = x - a y. */
    template <typename F>
    static QS_LANES_INLINE F allpassChain (const float* coefficients, float* state, int from, int to, const F& input) noexcept
    {
        F x = input;
        for (int k = from; k < to; ++k)
        {
            const F a = lanes::load<F> (coefficients + numLanes * k);
            const F y = a * x + lanes::load<F> (state + numLanes * k);
            lanes::store (state + numLanes * k, x - a * y);
            x = y;
        }
        return x;
    }

    /** A stage's sections with their counts known to the compiler: states and coefficients
        stay in registers for the whole run of frames. */
    template <typename F, int direct, int delayed>
    struct FixedPaths
    {
        static constexpr int count = direct + delayed;
        F a[(std::size_t) count], s[(std::size_t) count];

        QS_LANES_INLINE explicit FixedPaths (const Path& path) noexcept
        {
            for (int k = 0; k < count; ++k)
            {
                a[k] = lanes::load<F> (path.coefficients.data() + numLanes * k);
                s[k] = lanes::load<F> (path.state.data() + numLanes * k);
            }
        }

        QS_LANES_INLINE void save (Path& path) const noexcept
        {
            for (int k = 0; k < count; ++k)
                lanes::store (path.state.data() + numLanes * k, s[k]);
        }

        template <int from, int to>
        QS_LANES_INLINE F chain (const F& input) noexcept
        {
            F x = input;
            for (int k = from; k < to; ++k)
            {
                const F y = a[k] * x + s[k];
                s[k] = x - a[k] * y;
                x = y;
            }
            return x;
        }

        QS_LANES_INLINE F directChain (const F& x) noexcept { return chain<0, direct> (x); }
        QS_LANES_INLINE F delayedChain (const F& x) noexcept { return chain<direct, count> (x); }
    };

    /** The same with the counts read at run time. */
    template <typename F>
    struct VariablePaths
    {
        Path& path;

        QS_LANES_INLINE F directChain (const F& x) noexcept
        {
            return allpassChain (path.coefficients.data(), path.state.data(), 0, path.directSections, x);
        }

        QS_LANES_INLINE F delayedChain (const F& x) noexcept
        {
            return allpassChain (path.coefficients.data(), path.state.data(), path.directSections, path.numSections, x);
        }

        QS_LANES_INLINE void save (Path&) const noexcept {}
    };

    template <typename F, typename Paths>
    static QS_LANES_INLINE void upFrames (Paths&& paths, Path& path, const float* input, float* output, int numFrames) noexcept
    {
        for (int i = 0; i < numFrames; ++i)
        {
            const F x = lanes::load<F> (input + numLanes * i);
            lanes::store (output + numLanes * (2 * i), paths.directChain (x));
            lanes::store (output + numLanes * (2 * i + 1), paths.delayedChain (x));
        }
        paths.save (path);
    }

    template <typename F, typename Paths>
    static QS_LANES_INLINE void downFrames (Paths&& paths, Path& path, const float* input, float* output, int numFrames, float* delayLanes) noexcept
    {
        F delay = lanes::load<F> (delayLanes);
        const F half = lanes::splat<F> (0.5f);

        for (int i = 0; i < numFrames; ++i)
        {
            const F direct = paths.directChain (lanes::load<F> (input + numLanes * (2 * i)));
            const F delayed = paths.delayedChain (lanes::load<F> (input + numLanes * (2 * i + 1)));
            lanes::store (output + numLanes * i, (delay + direct) * half);
            delay = delayed;
        }

        lanes::store (delayLanes, delay);
        paths.save (path);
    }

    /** Section counts (direct, delayed) of the designs above: 4/3, 3/2, 2/2 up and 3/3, 2/2,
        2/1 down; any other count takes the general loop. */
    static int shapeOf (const Path& path) noexcept { return 10 * path.directSections + (path.numSections - path.directSections); }

    template <typename F>
    static QS_LANES_INLINE void upStage (Path& path, const float* input, float* output, int numFrames) noexcept
    {
        switch (shapeOf (path))
        {
            case 43: upFrames<F> (FixedPaths<F, 4, 3> (path), path, input, output, numFrames); break;
            case 32: upFrames<F> (FixedPaths<F, 3, 2> (path), path, input, output, numFrames); break;
            case 22: upFrames<F> (FixedPaths<F, 2, 2> (path), path, input, output, numFrames); break;
            default: upFrames<F> (VariablePaths<F> { path }, path, input, output, numFrames); break;
        }
    }

    template <typename F>
    static QS_LANES_INLINE void downStage (Path& path, const float* input, float* output, int numFrames, float* delayLanes) noexcept
    {
        switch (shapeOf (path))
        {
            case 33: downFrames<F> (FixedPaths<F, 3, 3> (path), path, input, output, numFrames, delayLanes); break;
            case 22: downFrames<F> (FixedPaths<F, 2, 2> (path), path, input, output, numFrames, delayLanes); break;
            case 21: downFrames<F> (FixedPaths<F, 2, 1> (path), path, input, output, numFrames, delayLanes); break;
            default: downFrames<F> (VariablePaths<F> { path }, path, input, output, numFrames, delayLanes); break;
        }
    }

    Stage stages[maxOrder];
    int order = 0;
};

} // namespace qs::dsp

#pragma GCC diagnostic pop
