#include "dsp/common/PolyphaseKernels.h"

#include <algorithm>
#include <cstring>
#include <utility>

// Each variant is the same template code compiled for its instruction set; the oversampler picks
// one when it is prepared.

namespace corvane::dsp::polyphase
{
namespace
{
    using Float4 = float __attribute__ ((vector_size (16)));
    using Float8 = float __attribute__ ((vector_size (32)));
    using Float16 = float __attribute__ ((vector_size (64)));

    template <typename V>
    constexpr int lanesOf = (int) (sizeof (V) / sizeof (float));

    // Unaligned loads and stores. (Through references: a function returning a vector type would
    // change its calling convention between the variants.)
    template <typename V>
    [[gnu::always_inline]] inline void load (V& v, const float* p) noexcept
    {
        std::memcpy (&v, p, sizeof (v));
    }

    template <typename V>
    [[gnu::always_inline]] inline void store (float* p, const V& v) noexcept
    {
        std::memcpy (p, &v, sizeof (v));
    }

    // The 16 phases of R consecutive host samples. A phase row takes 16 / lanes registers; R rows
    // share each load of the taps, which is what lets the wide variant stream.
    template <typename V, int R>
    [[gnu::always_inline]] inline void interpolateRun (const float* taps, const float* window, float* out) noexcept
    {
        constexpr int lanes = lanesOf<V>, parts = phases / lanes;
        V chains[R][4][parts] {};
        for (int m = 0; m < tapsPerPhase; m += 4)
        {
            for (int u = 0; u < 4; ++u)
                for (int p = 0; p < parts; ++p)
                {
                    V t;
                    load (t, taps + phases * (m + u) + lanes * p);
                    for (int r = 0; r < R; ++r)
                        chains[r][u][p] += window[r + m + u] * t;
                }
        }
        for (int r = 0; r < R; ++r)
            for (int p = 0; p < parts; ++p)
                store (out + phases * r + lanes * p, (chains[r][0][p] + chains[r][1][p]) + (chains[r][2][p] + chains[r][3][p]));
    }

    template <typename V, int R>
    [[gnu::always_inline]] inline void interpolateBlock (const float* taps, const float* history, int n, float* out) noexcept
    {
        int i = 0;
        for (; i + R <= n; i += R)
            interpolateRun<V, R> (taps, history + i, out + phases * i);
        for (; i < n; ++i)
            interpolateRun<V, 1> (taps, history + i, out + phases * i);
    }

    template <typename V>
    struct MaskOf;
    template <>
    struct MaskOf<Float4>
    {
        using type = int __attribute__ ((vector_size (16)));
    };
    template <>
    struct MaskOf<Float8>
    {
        using type = int __attribute__ ((vector_size (32)));
    };
    template <>
    struct MaskOf<Float16>
    {
        using type = int __attribute__ ((vector_size (64)));
    };

    // Lane k of the lower (upper) result of one butterfly step of width s: the rows i and i + s
    // exchange their blocks of s lanes. (Variables, not functions: returning a vector type would
    // tie the calling convention to the instruction set.)
    template <typename V, int s, bool upper, typename = std::make_index_sequence<lanesOf<V>>>
    constexpr typename MaskOf<V>::type butterflyMask {};

    template <typename V, int s, bool upper, std::size_t... k>
    constexpr typename MaskOf<V>::type butterflyMask<V, s, upper, std::index_sequence<k...>> {
        (((int) k & s) == 0 ? (int) k + (upper ? s : 0) : lanesOf<V> + (int) k - s + (upper ? s : 0))...
    };

    template <typename V, int s>
    [[gnu::always_inline]] inline void butterflies (V (&m)[lanesOf<V>]) noexcept
    {
        constexpr int lanes = lanesOf<V>;
        constexpr auto lower = butterflyMask<V, s, false>;
        constexpr auto upper = butterflyMask<V, s, true>;
        for (int i = 0; i < lanes; ++i)
            if ((i & s) == 0)
            {
                const V a = m[i], b = m[i + s];
                m[i] = __builtin_shuffle (a, b, lower);
                m[i + s] = __builtin_shuffle (a, b, upper);
            }
        if constexpr (s > 1)
            butterflies<V, s / 2> (m);
    }

    // The partial sums of R consecutive outputs, 32 each: row r is oversampled[16 r + 1 ..
    // 16 r + 16] (copied to aligned scratch); for tap block j = k / 32, output i takes row i + 2 j
    // into its partial sums 0..15 and row i + 2 j + 1 into 16..31. The R outputs share the loads of
    // the taps and of the rows they have in common.
    template <typename V, int R>
    [[gnu::always_inline]] inline void decimatePartials (const float* taps, const float* rows, float* partials) noexcept
    {
        constexpr int lanes = lanesOf<V>, parts = phases / lanes;
        V even[R][parts] {}, odd[R][parts] {};
        for (int j = 0; j < decimatorLength / 32; ++j)
            for (int p = 0; p < parts; ++p)
            {
                V evenTaps, oddTaps;
                load (evenTaps, taps + 32 * j + lanes * p);
                load (oddTaps, taps + 32 * j + phases + lanes * p);
                for (int r = 0; r < R; ++r)
                {
                    V evenRow, oddRow;
                    load (evenRow, rows + phases * (r + 2 * j) + lanes * p);
                    load (oddRow, rows + phases * (r + 2 * j + 1) + lanes * p);
                    even[r][p] += evenTaps * evenRow;
                    odd[r][p] += oddTaps * oddRow;
                }
            }
        for (int r = 0; r < R; ++r)
            for (int p = 0; p < parts; ++p)
            {
                store (partials + 32 * r + lanes * p, even[r][p]);
                store (partials + 32 * r + phases + lanes * p, odd[r][p]);
            }
    }

    // Each output's 32 partial sums added in the order 0..31, `lanes` outputs side by side: the
    // partials of consecutive outputs transposed block by block.
    template <typename V>
    [[gnu::always_inline]] inline void addPartials (const float* partials, float* out) noexcept
    {
        constexpr int lanes = lanesOf<V>;
        V sum {};
        for (int c = 0; c < 32 / lanes; ++c)
        {
            V m[lanes];
            for (int g = 0; g < lanes; ++g)
                load (m[g], partials + 32 * g + lanes * c);
            butterflies<V, lanes / 2> (m);
            for (int k = 0; k < lanes; ++k)
                sum += m[k];
        }
        store (out, sum);
    }

    template <typename V, int R>
    [[gnu::always_inline]] inline void decimateBlock (const float* taps, const float* oversampled, int n, float* rows, float* out) noexcept
    {
        constexpr int lanes = lanesOf<V>;
        static_assert (lanes % R == 0);
        std::copy (oversampled + 1, oversampled + 1 + phases * (n + tapsPerPhase - 1), rows);
        alignas (64) float partials[lanes * 32];
        for (int first = 0; first < n; first += lanes)
        {
            // The last group's lanes beyond the block read rows of the padding and are dropped.
            for (int r = 0; r < lanes; r += R)
                decimatePartials<V, R> (taps, rows + phases * (first + r), partials + 32 * r);
            if (n - first >= lanes)
            {
                addPartials<V> (partials, out + first);
            }
            else
            {
                float last[lanes];
                addPartials<V> (partials, last);
                std::copy (last, last + (n - first), out + first);
            }
        }
    }

    CORVANE_TARGET_AVX512
    void interpolateAvx512 (const float* taps, const float* history, int n, float* out) noexcept
    {
        interpolateBlock<Float16, 4> (taps, history, n, out);
    }

    CORVANE_TARGET_AVX2
    void interpolateAvx2 (const float* taps, const float* history, int n, float* out) noexcept
    {
        interpolateBlock<Float8, 1> (taps, history, n, out);
    }

    void interpolateBaseline (const float* taps, const float* history, int n, float* out) noexcept
    {
        interpolateBlock<Float4, 1> (taps, history, n, out);
    }

    CORVANE_TARGET_AVX512
    void decimateAvx512 (const float* taps, const float* oversampled, int n, float* rows, float* out) noexcept
    {
        decimateBlock<Float16, 8> (taps, oversampled, n, rows, out);
    }

    CORVANE_TARGET_AVX2
    void decimateAvx2 (const float* taps, const float* oversampled, int n, float* rows, float* out) noexcept
    {
        decimateBlock<Float8, 2> (taps, oversampled, n, rows, out);
    }

    void decimateBaseline (const float* taps, const float* oversampled, int n, float* rows, float* out) noexcept
    {
        decimateBlock<Float4, 1> (taps, oversampled, n, rows, out);
    }
} // namespace

void interpolate (VectorVariant variant, const float* tapsByPosition, const float* history, int numSamples, float* out) noexcept
{
    switch (variant)
    {
        case VectorVariant::avx512: return interpolateAvx512 (tapsByPosition, history, numSamples, out);
        case VectorVariant::avx2: return interpolateAvx2 (tapsByPosition, history, numSamples, out);
        case VectorVariant::baseline: break;
    }
    interpolateBaseline (tapsByPosition, history, numSamples, out);
}

void decimate (VectorVariant variant, const float* reversedTaps, const float* oversampled, int numOutputs, float* scratch, float* out) noexcept
{
    switch (variant)
    {
        case VectorVariant::avx512: return decimateAvx512 (reversedTaps, oversampled, numOutputs, scratch, out);
        case VectorVariant::avx2: return decimateAvx2 (reversedTaps, oversampled, numOutputs, scratch, out);
        case VectorVariant::baseline: break;
    }
    decimateBaseline (reversedTaps, oversampled, numOutputs, scratch, out);
}
} // namespace corvane::dsp::polyphase
