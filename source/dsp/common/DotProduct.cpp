/*
 * Computes float and double dot products with GCC vector types. At run time it chooses between a
 * 16-wide AVX-512 path and an 8-wide path compiled as clones by CORVANE_VECTOR_CLONES.
 * fourDotProducts scores four kernels, stride floats apart, against one window in a single pass,
 * so each window load serves four products. Whole vectors go into independent accumulators that
 * are reduced by a fixed tree, and the remaining elements are added in a scalar tail. The
 * summation order depends on the path chosen, so float results need not be bitwise equal across
 * variants.
 */
#include "dsp/common/DotProduct.h"

#include "dsp/common/VectorClones.h"
#include "dsp/common/VectorVariant.h"

#include <cstring>

namespace corvane::dsp
{
namespace
{
    // Eight floats in one vector register (two SSE registers in the baseline build).
    using Float8 = float __attribute__ ((vector_size (32)));

    // Unaligned load. (Filled through a reference: a function returning a vector type would
    // change the calling convention between the AVX and the baseline clones.)
    inline void load (Float8& v, const float* p) noexcept
    {
        // memcpy makes the load work at any alignment, so callers need not align their arrays.
        std::memcpy (&v, p, sizeof (v));
    }

    using Double4 = double __attribute__ ((vector_size (32)));

    inline void load (Double4& v, const double* p) noexcept
    {
        std::memcpy (&v, p, sizeof (v));
    }

    // The lanes of a register added as a tree.
    inline float laneSum (const Float8& v) noexcept
    {
        // The reduction order is fixed, so a given path always rounds the same way.
        return ((v[0] + v[4]) + (v[1] + v[5])) + ((v[2] + v[6]) + (v[3] + v[7]));
    }

    inline double laneSum (const Double4& v) noexcept
    {
        return (v[0] + v[2]) + (v[1] + v[3]);
    }
} // namespace

namespace
{
    using Float16 = float __attribute__ ((vector_size (64)));

    CORVANE_TARGET_AVX512 [[gnu::always_inline]] inline void load (Float16& v, const float* p) noexcept
    {
        std::memcpy (&v, p, sizeof (v));
    }

    CORVANE_TARGET_AVX512 [[gnu::always_inline]] inline float laneSum (const Float16& v) noexcept
    {
        // The sixteen lanes are folded into eight pairwise, then reduced by the eight-lane tree.
        const Float8 low { v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7] }, high { v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15] };
        return laneSum (low + high);
    }

    // Sixteen products side by side and two of them in flight per kernel, so the multiply-adds
    // wait neither for the loads nor for each other.
    CORVANE_TARGET_AVX512 void fourDotProductsAvx512 (const float* kernels, std::size_t stride, const float* window, std::size_t n,
                                                      float* out) noexcept
    {
        // Two accumulators per kernel, eight in all, each taking every other group of sixteen.
        Float16 sums[2][4] {};
        std::size_t m = 0;
        // Each pass consumes 32 elements. For example, with n = 70 the loop covers 64 and the tail
        // adds the last 6.
        for (; m + 32 <= n; m += 32)
            for (std::size_t u = 0; u < 2; ++u)
            {
                Float16 w;
                load (w, window + m + 16 * u);
                for (std::size_t p = 0; p < 4; ++p)
                {
                    Float16 taps;
                    load (taps, kernels + p * stride + m + 16 * u);
                    sums[u][p] += taps * w;
                }
            }
        for (std::size_t p = 0; p < 4; ++p)
        {
            float tail = 0.0f;
            for (std::size_t k = m; k < n; ++k)
                tail += kernels[p * stride + k] * window[k];
            out[p] = laneSum (sums[0][p] + sums[1][p]) + tail;
        }
    }
} // namespace

void fourDotProducts (const float* kernels, std::size_t stride, const float* window, std::size_t n, float* out) noexcept
{
    // The variant is checked on every call, so each call takes the path activeVectorVariant
    // reports.
    if (activeVectorVariant() == VectorVariant::avx512)
        fourDotProductsAvx512 (kernels, stride, window, n, out);
    else
        fourDotProductsEightWide (kernels, stride, window, n, out);
}

CORVANE_VECTOR_CLONES void fourDotProductsEightWide (const float* kernels, std::size_t stride, const float* window, std::size_t n, float* out) noexcept
{
    // One accumulator per kernel. For example, with n = 70 the vector loop covers 64 elements and
    // 6 go to the tail.
    Float8 sums[4] {};
    std::size_t m = 0;
    for (; m + 8 <= n; m += 8)
    {
        Float8 w;
        load (w, window + m);
        for (std::size_t p = 0; p < 4; ++p)
        {
            Float8 taps;
            load (taps, kernels + p * stride + m);
            sums[p] += taps * w;
        }
    }
    for (std::size_t p = 0; p < 4; ++p)
    {
        float tail = 0.0f;
        for (std::size_t k = m; k < n; ++k)
            tail += kernels[p * stride + k] * window[k];
        // With n = 0 every loop is skipped and each output is zero.
        out[p] = laneSum (sums[p]) + tail;
    }
}

namespace
{
    CORVANE_TARGET_AVX512 float shortDotProductAvx512 (const float* a, const float* b, std::size_t n) noexcept
    {
        Float16 sums[2] {};
        std::size_t k = 0;
        // Two accumulators of sixteen take 32 elements per pass; everything after that goes to the
        // scalar tail.
        for (; k + 32 <= n; k += 32)
            for (std::size_t u = 0; u < 2; ++u)
            {
                Float16 x, y;
                load (x, a + k + 16 * u);
                load (y, b + k + 16 * u);
                sums[u] += x * y;
            }
        float tail = 0.0f;
        for (; k < n; ++k)
            tail += a[k] * b[k];
        return laneSum (sums[0] + sums[1]) + tail;
    }
} // namespace

float shortDotProduct (const float* a, const float* b, std::size_t n) noexcept
{
    if (activeVectorVariant() == VectorVariant::avx512)
        return shortDotProductAvx512 (a, b, n);
    return shortDotProductEightWide (a, b, n);
}

CORVANE_VECTOR_CLONES float shortDotProductEightWide (const float* a, const float* b, std::size_t n) noexcept
{
    // Four accumulators take 32 elements per pass, then single vectors of 8, then scalars. For
    // example, n = 45 gives 32, then 8 more to reach 40, then 5.
    Float8 sums[4] {};
    std::size_t k = 0;
    for (; k + 32 <= n; k += 32)
        for (std::size_t u = 0; u < 4; ++u)
        {
            Float8 x, y;
            load (x, a + k + 8 * u);
            load (y, b + k + 8 * u);
            sums[u] += x * y;
        }
    for (; k + 8 <= n; k += 8)
    {
        Float8 x, y;
        load (x, a + k);
        load (y, b + k);
        sums[0] += x * y;
    }
    float tail = 0.0f;
    for (; k < n; ++k)
        tail += a[k] * b[k];
    return laneSum ((sums[0] + sums[1]) + (sums[2] + sums[3])) + tail;
}

// The double version has only this clone-based path, with no AVX-512 branch.
CORVANE_VECTOR_CLONES double shortDotProduct (const double* a, const double* b, std::size_t n) noexcept
{
    Double4 sums[2] {};
    std::size_t k = 0;
    // Each pass takes 8 doubles into two accumulators. For example, n = 10 leaves a tail of 2.
    for (; k + 8 <= n; k += 8)
        for (std::size_t u = 0; u < 2; ++u)
        {
            Double4 x, y;
            load (x, a + k + 4 * u);
            load (y, b + k + 4 * u);
            sums[u] += x * y;
        }
    double tail = 0.0;
    for (; k < n; ++k)
        tail += a[k] * b[k];
    return laneSum (sums[0] + sums[1]) + tail;
}
} // namespace corvane::dsp
