#pragma once

#if defined(__SSE2__)
 #include <emmintrin.h>

namespace qs::dsp
{

/** Four stereo frames, given as (L0 R0 L1 R1) and (L2 R2 L3 R3), through a recursion that takes
    one frame as (L, R, L, R) and returns its output likewise, frame by frame in order; the
    outputs go to left[0..3] and right[0..3]. */
template <typename Step>
[[gnu::always_inline]] inline void stepFourFrames (__m128 in01, __m128 in23, Step&& step, float* left, float* right) noexcept
{
    const __m128 out0 = step (_mm_movelh_ps (in01, in01));
    const __m128 out1 = step (_mm_movehl_ps (in01, in01));
    const __m128 out2 = step (_mm_movelh_ps (in23, in23));
    const __m128 out3 = step (_mm_movehl_ps (in23, in23));
    const __m128 out01 = _mm_movelh_ps (out0, out1), out23 = _mm_movelh_ps (out2, out3);
    _mm_storeu_ps (left, _mm_shuffle_ps (out01, out23, _MM_SHUFFLE (2, 0, 2, 0)));
    _mm_storeu_ps (right, _mm_shuffle_ps (out01, out23, _MM_SHUFFLE (3, 1, 3, 1)));
}

} // namespace qs::dsp
#endif
