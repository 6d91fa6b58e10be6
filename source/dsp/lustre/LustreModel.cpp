#include "dsp/lustre/LustreModel.h"

#include "dsp/common/LaneMath.h"
#include "dsp/common/VectorClones.h"
#include "dsp/common/VectorVariant.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace corvane::dsp
{
namespace
{
    struct Curve
    {
        std::array<float, 12> values; // output level at each knot
        std::array<float, 12> slopes; // d(output)/d(input) at each knot
        float tailSlope;              // above the last knot
    };

    // 0, then -60, -54, ... -12, -6 and -3 dBFS.
    constexpr std::array<float, 12> inputKnots { 0.0f,      0.001f,    0.001995f, 0.003981f, 0.007943f, 0.015849f,
                                                 0.031623f, 0.063096f, 0.125893f, 0.251189f, 0.501187f, 0.707946f };
    constexpr float quietLimit = 0.015849f; // -36 dBFS, knot 5
    constexpr float lastKnot = 0.707946f;   // -3 dBFS, knot 11
    constexpr float inputLimit = 8.0f;

    // clang-format off
    // Main family: small-signal gain from about 0.944 (curve 0) to 7.0 (curve 4), the level at
    // -3 dBFS falling from 0.64 to 0.2.
    constexpr std::array<Curve, 5> curves { {
    // curve 0
    { { 0.0f, 0.000944152f, 0.001883582f, 0.003758664f, 0.007499358f, 0.014963538f, 0.029854327f, 0.059551645f, 0.11869898f, 0.23587102f, 0.46314877f, 0.64078987f },
      { 0.94415194f, 0.9441513f, 0.94415045f, 0.94414705f, 0.9441309f, 0.9440681f, 0.9438183f, 0.9428244f, 0.93888193f, 0.92340046f, 0.8826518f, 0.936f },
      0.936f },
    // curve 1
    { { 0.0f, 0.000974905f, 0.001944925f, 0.003880994f, 0.007742819f, 0.015444442f, 0.030775141f, 0.06108389f, 0.11941063f, 0.22081552f, 0.34688255f, 0.39224187f },
      { 0.97490495f, 0.9748997f, 0.97487855f, 0.97479516f, 0.9744639f, 0.9731465f, 0.9679244f, 0.9474988f, 0.8715976f, 0.6377816f, 0.3019978f, 0.58f },
      0.58f },
    // curve 2
    { { 0.0f, 0.001361037f, 0.002708346f, 0.005396215f, 0.010747856f, 0.02134355f, 0.041717958f, 0.0773101f, 0.12161003f, 0.15109149f, 0.18642707f, 0.22801408f },
      { 1.361037f, 1.3575464f, 1.3537809f, 1.3522217f, 1.3460388f, 1.3181729f, 1.2148569f, 0.89176446f, 0.37356532f, 0.18161897f, 0.1669405f, 0.19631085f },
      0.19631085f },
    // curve 3
    { { 0.0f, 0.002762928f, 0.005537116f, 0.010975633f, 0.023014642f, 0.042716403f, 0.069082394f, 0.08662212f, 0.09078897f, 0.10770766f, 0.15904991f, 0.20231192f },
      { 2.7629278f, 2.7754815f, 2.7658107f, 2.8642426f, 2.7686093f, 2.045539f, 0.8848871f, 0.12991628f, 0.085743636f, 0.15928686f, 0.20734772f, 0.23308288f },
      0.23308288f },
    // curve 4
    { { 0.0f, 0.006999418f, 0.015059528f, 0.028419537f, 0.05126074f, 0.06735901f, 0.0703843f, 0.0771394f, 0.08459545f, 0.10196488f, 0.15411687f, 0.19897766f },
      { 6.999418f, 7.5103197f, 7.42647f, 6.262445f, 3.1777318f, 0.38594672f, 0.20131567f, 0.15792012f, 0.12682506f, 0.16292925f, 0.21284032f, 0.21541557f },
      0.21541557f },
} };

    // High-band family: curve 0 is the plain gain 1.015; it saturates less at the top.
    constexpr std::array<Curve, 5> highCurves { {
    // curve 0
    { { 0.0f, 0.001015f, 0.002024925f, 0.004040715f, 0.008062145f, 0.016086735f, 0.032097343f, 0.06404244f, 0.12778139f, 0.25495684f, 0.5087048f, 0.71856517f },
      { 1.015f, 1.015f, 1.015f, 1.015f, 1.015f, 1.015f, 1.015f, 1.015f, 1.015f, 1.015f, 1.0149999f, 1.015f },
      1.015f },
    // curve 1
    { { 0.0f, 0.001006f, 0.00200697f, 0.004004886f, 0.007990658f, 0.015944093f, 0.03057271f, 0.06054863f, 0.120998636f, 0.23744696f, 0.46908438f, 0.6869361f },
      { 1.0059999f, 1.006f, 1.006f, 1.0060002f, 1.0059999f, 1.006f, 0.93835884f, 0.95693797f, 0.9475576f, 0.928126f, 0.9880261f, 1.0725378f },
      1.0725378f },
    // curve 2
    { { 0.0f, 0.001344f, 0.00268128f, 0.005350464f, 0.010675392f, 0.021301055f, 0.041328937f, 0.081225f, 0.14984187f, 0.2571231f, 0.34533748f, 0.6097422f },
      { 1.344f, 1.3439999f, 1.3440001f, 1.3440001f, 1.344f, 1.344f, 1.2687651f, 1.1833843f, 0.9731835f, 0.52392066f, 0.56318814f, 0.16884723f },
      0.16884723f },
    // curve 3
    { { 0.0f, 0.00259f, 0.00516705f, 0.01031079f, 0.02057237f, 0.04104891f, 0.07294784f, 0.12590432f, 0.16143404f, 0.19376296f, 0.25301605f, 0.336988f },
      { 2.59f, 2.5899997f, 2.5900002f, 2.5900002f, 2.5900002f, 2.59f, 1.8556976f, 0.8961247f, 0.36971244f, 0.24823834f, 0.3018433f, 0.5008486f },
      0.5008486f },
    // curve 4
    { { 0.0f, 0.00595f, 0.01187025f, 0.02368695f, 0.04726085f, 0.09430155f, 0.11839598f, 0.13881177f, 0.1488203f, 0.17877595f, 0.23842017f, 0.31243908f },
      { 5.95f, 5.95f, 5.9500003f, 5.9500003f, 5.950001f, 4.582432f, 0.9532704f, 0.27428254f, 0.18711294f, 0.23885639f, 0.28815556f, 0.4167443f },
      0.4167443f },
} };


    // Odd polynomials P(u) = u (c0 + c1 u^2 + ... + c9 u^18), u = |x| / quietLimit, one per main
    // curve; at u = 1 each equals its curve's value at knot 5.
    constexpr float lowQuietPolynomialCoefficients[5][10] {
    { 0.014963832f, 4.2885952e-07f, -4.491142e-06f, 1.0628443e-05f, -1.0465273e-05f, 3.605557e-06f, 0.0f, 0.0f, 0.0f, 0.0f },
    { 0.015450616f, 8.69739e-06f, -9.2907714e-05f, 0.00022064189f, -0.00021769933f, 7.509342e-05f, 0.0f, 0.0f, 0.0f, 0.0f },
    { 0.021497214f, -0.00011615703f, -0.000916619f, 0.0030777163f, -0.0034833597f, 0.0012847543f, 0.0f, 0.0f, 0.0f, 0.0f },
    { 0.046573967f, -0.006834416f, 0.06225528f, -0.53945875f, 2.2116737f, -4.764885f, 5.5609345f, -3.3280184f, 0.8004755f, -5.7310668e-08f },
    { 0.13352564f, -0.12298639f, 0.10364742f, 0.21025266f, -1.2331177f, 2.2330098f, -2.57002f, 2.640763f, -1.9059523f, 0.5782368f },
};
    // clang-format on

    // The cubic Hermite basis at t in 0..1 along a segment; one definition for the per-sample and
    // the lane paths, so both interpolate the curves with the same roundings. (The two paths keep
    // their own copies of the weights: held in a nested struct, the lane loop stops vectorising.)
    struct HermiteWeights
    {
        float h00, h10, h01, h11;
    };

    inline HermiteWeights hermiteWeights (float t) noexcept
    {
        const float t2 = t * t, t3 = t2 * t;
        return { 2.0f * t3 - 3.0f * t2 + 1.0f, t3 - 2.0f * t2 + t, 3.0f * t2 - 2.0f * t3, t3 - t2 };
    }

    // Where an input magnitude falls among the knots, with the Hermite basis there: the same for
    // every curve of both families, so it is found once per sample.
    struct KnotPosition
    {
        float magnitude = 0.0f;
        size_t k = 0; // the segment [k - 1, k]; unused at or beyond the last knot
        float h = 0.0f, h00 = 0.0f, h10 = 0.0f, h01 = 0.0f, h11 = 0.0f;
    };

    KnotPosition locate (float a) noexcept
    {
        KnotPosition p;
        p.magnitude = a;
        if (a >= lastKnot)
            return p;
        // The first knot above a (a >= 0 = knot 0), counted without branches: the position of a
        // is different on every sample, so a search would mispredict.
        size_t above = 0;
        for (float knot : inputKnots)
            above += knot <= a ? 1u : 0u;
        p.k = above;
        const float x0 = inputKnots[p.k - 1], x1 = inputKnots[p.k];
        p.h = x1 - x0;
        const float t = (a - x0) / p.h;
        const auto w = hermiteWeights (t);
        p.h00 = w.h00;
        p.h10 = w.h10;
        p.h01 = w.h01;
        p.h11 = w.h11;
        return p;
    }

    float evaluateCurve (const Curve& curve, int curveIndex, const KnotPosition& p, bool useQuietPolynomial) noexcept
    {
        const float a = p.magnitude;
        if (useQuietPolynomial && a <= quietLimit)
        {
            const float u = a / quietLimit;
            const float u2 = u * u;
            const auto& c = lowQuietPolynomialCoefficients[curveIndex];
            float poly = c[9];
            for (int i = 8; i >= 0; --i)
                poly = poly * u2 + c[i];
            return poly * u;
        }
        if (a >= lastKnot)
            return curve.values[11] + (a - lastKnot) * curve.tailSlope;

        const size_t k = p.k;
        return ((p.h10 * p.h * curve.slopes[k - 1] + p.h00 * curve.values[k - 1]) + p.h01 * curve.values[k]) + p.h11 * p.h * curve.slopes[k];
    }

    // The two neighbouring curves of the amount and the crossfade between them.
    struct CurveBlend
    {
        int lower = 0, upper = 1;
        float blend = 0.0f;
    };

    CurveBlend blendFor (float amount) noexcept
    {
        CurveBlend b;
        if (amount > 1.0f)
        {
            b.lower = b.upper = 4;
        }
        else if (amount >= 0.0f)
        {
            const float p = 4.0f * amount;
            b.lower = static_cast<int> (std::floor (p));
            b.upper = std::min (b.lower + 1, 4);
            b.blend = p - static_cast<float> (b.lower);
        }
        return b;
    }

    float shape (const std::array<Curve, 5>& family, float x, const KnotPosition& p, const CurveBlend& b, bool useQuietPolynomial) noexcept
    {
        const float yLower = evaluateCurve (family[(size_t) b.lower], b.lower, p, useQuietPolynomial);
        const float yUpper = evaluateCurve (family[(size_t) b.upper], b.upper, p, useQuietPolynomial);
        const float r = yLower + (yUpper - yLower) * b.blend;
        return x < 0.0f ? -std::abs (r) : std::abs (r); // odd symmetry; 0 gives +0
    }

    float processCurveSample (const std::array<Curve, 5>& family, float x, float amount, bool useQuietPolynomial) noexcept
    {
        if (! std::isfinite (x) || ! std::isfinite (amount))
            return 0.0f;
        x = std::clamp (x, -inputLimit, inputLimit);
        return shape (family, x, locate (std::abs (x)), blendFor (amount), useQuietPolynomial);
    }

    // One family's blended curve for a lane, without branches on the input: the spline, the tail
    // and (main family) the quiet polynomial are all formed, and the input's range picks one.
    // The same arithmetic as shape() with evaluateCurve().
    struct LaneKnots
    {
        float a; // the limited input's magnitude
        int k;   // the segment [k - 1, k], limited to the table for inputs beyond the last knot
        float h, h00, h10, h01, h11;
    };

    inline LaneKnots laneKnots (float a) noexcept
    {
        int above = 0; // 32-bit, as wide as the floats: the lanes stay aligned
#pragma GCC unroll 12
        for (float knot : inputKnots)
            above += knot <= a ? 1 : 0;
        LaneKnots p;
        p.a = a;
        p.k = above < 11 ? above : 11; // above >= 1, as a >= 0 = knot 0
        const float x0 = inputKnots[p.k - 1], x1 = inputKnots[p.k];
        p.h = x1 - x0;
        const float t = (a - x0) / p.h;
        const auto w = hermiteWeights (t);
        p.h00 = w.h00;
        p.h10 = w.h10;
        p.h01 = w.h01;
        p.h11 = w.h11;
        return p;
    }

    template <bool useQuietPolynomial>
    inline float laneCurve (const Curve& curve, const float* quietCoefficients, const LaneKnots& p) noexcept
    {
        const int k = p.k;
        const float spline = ((p.h10 * p.h * curve.slopes[k - 1] + p.h00 * curve.values[k - 1]) + p.h01 * curve.values[k]) + p.h11 * p.h * curve.slopes[k];
        const float tail = curve.values[11] + (p.a - lastKnot) * curve.tailSlope;
        float y = p.a >= lastKnot ? tail : spline;
        if constexpr (useQuietPolynomial)
        {
            const float u = p.a / quietLimit;
            const float u2 = u * u;
            float poly = quietCoefficients[9];
#pragma GCC unroll 9
            for (int i = 8; i >= 0; --i)
                poly = poly * u2 + quietCoefficients[i];
            y = p.a <= quietLimit ? poly * u : y;
        }
        return y;
    }

    template <bool useQuietPolynomial>
    inline float laneShape (const std::array<Curve, 5>& family, float x, const LaneKnots& p, const CurveBlend& b) noexcept
    {
        const float yLower = laneCurve<useQuietPolynomial> (family[(size_t) b.lower], lowQuietPolynomialCoefficients[b.lower], p);
        const float yUpper = laneCurve<useQuietPolynomial> (family[(size_t) b.upper], lowQuietPolynomialCoefficients[b.upper], p);
        const float r = yLower + (yUpper - yLower) * b.blend;
        return x < 0.0f ? -std::abs (r) : std::abs (r);
    }
} // namespace

// Both families over a run of samples at one finite amount, in vector lanes.
CORVANE_VECTOR_CLONES void lustreCurves (const float* input, int n, int lower, int upper, float blend, float* main, float* high) noexcept
{
    const CurveBlend b { lower, upper, blend };
#pragma omp simd
    for (int i = 0; i < n; ++i)
    {
        const float raw = input[i];
        const bool finite = std::isfinite (raw);
        const float x = finite ? lanes::clampValue (raw, -inputLimit, inputLimit) : 0.0f;
        const auto p = laneKnots (std::abs (x));
        const float shapedMain = laneShape<true> (curves, x, p, b);
        const float shapedHigh = laneShape<false> (highCurves, x, p, b);
        main[i] = finite ? shapedMain : 0.0f;
        high[i] = finite ? shapedHigh : 0.0f;
    }
}

namespace
{
    // The same lanes as lustreCurves, sixteen samples to a register, with every table read done
    // as one permute of a register that holds the whole table (twelve knots fit in sixteen
    // lanes) instead of sixteen separate loads. The arithmetic is lustreCurves', operation for
    // operation, so both give the same bits. (The helpers are compiled for AVX-512 too: they pass
    // vectors of sixteen floats in registers.)
    using Float16 = float __attribute__ ((vector_size (64)));
    using Int16 = int __attribute__ ((vector_size (64)));

    CORVANE_TARGET_AVX512 [[gnu::always_inline]] inline Float16 broadcast (float v) noexcept
    {
        return Float16 {} + v;
    }

    CORVANE_TARGET_AVX512 [[gnu::always_inline]] inline Float16 select (Int16 mask, Float16 a, Float16 b) noexcept
    {
        return mask ? a : b;
    }

    CORVANE_TARGET_AVX512 [[gnu::always_inline]] inline Float16 magnitude (Float16 v) noexcept
    {
        return (Float16) ((Int16) v & 0x7fffffff);
    }

    CORVANE_TARGET_AVX512 [[gnu::always_inline]] inline void loadTable (Float16& table, const float* values, std::size_t count) noexcept
    {
        table = Float16 {};
        std::memcpy (&table, values, count * sizeof (float));
    }

    struct WideKnots
    {
        Float16 a;
        Int16 k;
        Float16 h, h00, h10, h01, h11;
    };

    CORVANE_TARGET_AVX512 [[gnu::always_inline]] inline void wideKnots (Float16 a, const Float16& knotTable, WideKnots& p) noexcept
    {
        Int16 above {};
        for (float knot : inputKnots)
            above += broadcast (knot) <= a ? 1 : 0;
        p.a = a;
        p.k = above < 11 ? above : 11;
        const Float16 x0 = __builtin_shuffle (knotTable, p.k - 1), x1 = __builtin_shuffle (knotTable, p.k);
        p.h = x1 - x0;
        const Float16 t = (a - x0) / p.h;
        const Float16 t2 = t * t, t3 = t2 * t;
        p.h00 = 2.0f * t3 - 3.0f * t2 + 1.0f;
        p.h10 = t3 - 2.0f * t2 + t;
        p.h01 = 3.0f * t2 - 2.0f * t3;
        p.h11 = t3 - t2;
    }

    // One curve's tables in registers.
    struct WideCurve
    {
        Float16 values, slopes;
        float lastValue, tailSlope;
        const float* quietCoefficients;

        CORVANE_TARGET_AVX512 WideCurve (const Curve& curve, const float* quiet) noexcept
            : lastValue (curve.values[11]), tailSlope (curve.tailSlope), quietCoefficients (quiet)
        {
            loadTable (values, curve.values.data(), curve.values.size());
            loadTable (slopes, curve.slopes.data(), curve.slopes.size());
        }
    };

    template <bool useQuietPolynomial>
    CORVANE_TARGET_AVX512 [[gnu::always_inline]] inline Float16 wideCurve (const WideCurve& curve, const WideKnots& p) noexcept
    {
        const Int16 below = p.k - 1;
        const Float16 spline = ((p.h10 * p.h * __builtin_shuffle (curve.slopes, below) + p.h00 * __builtin_shuffle (curve.values, below))
                                + p.h01 * __builtin_shuffle (curve.values, p.k))
                               + p.h11 * p.h * __builtin_shuffle (curve.slopes, p.k);
        const Float16 tail = curve.lastValue + (p.a - lastKnot) * curve.tailSlope;
        Float16 y = select (p.a >= lastKnot, tail, spline);
        if constexpr (useQuietPolynomial)
        {
            const Float16 u = p.a / quietLimit;
            const Float16 u2 = u * u;
            Float16 poly = broadcast (curve.quietCoefficients[9]);
            for (int i = 8; i >= 0; --i)
                poly = poly * u2 + curve.quietCoefficients[i];
            y = select (p.a <= quietLimit, poly * u, y);
        }
        return y;
    }

    template <bool useQuietPolynomial>
    CORVANE_TARGET_AVX512 [[gnu::always_inline]] inline Float16 wideShape (const WideCurve& lower, const WideCurve& upper, Float16 x, const WideKnots& p, float blend) noexcept
    {
        const Float16 yLower = wideCurve<useQuietPolynomial> (lower, p);
        const Float16 yUpper = wideCurve<useQuietPolynomial> (upper, p);
        const Float16 r = magnitude (yLower + (yUpper - yLower) * blend);
        return select (x < 0.0f, -r, r);
    }

    CORVANE_TARGET_AVX512 void lustreCurvesAvx512 (const float* input, int n, int lower, int upper, float blend, float* main, float* high) noexcept
    {
        Float16 knotTable;
        loadTable (knotTable, inputKnots.data(), inputKnots.size());
        const WideCurve mainLower (curves[(size_t) lower], lowQuietPolynomialCoefficients[lower]),
            mainUpper (curves[(size_t) upper], lowQuietPolynomialCoefficients[upper]), highLower (highCurves[(size_t) lower], nullptr),
            highUpper (highCurves[(size_t) upper], nullptr);

        constexpr int lanes = 16;
        for (int i = 0; i < n; i += lanes)
        {
            const int count = std::min (lanes, n - i);
            Float16 raw {};
            std::memcpy (&raw, input + i, (size_t) count * sizeof (float));
            const Int16 finite = ((Int16) raw & 0x7fffffff) < 0x7f800000;
            const Float16 limited = select (raw < -inputLimit, broadcast (-inputLimit), select (inputLimit < raw, broadcast (inputLimit), raw));
            const Float16 x = select (finite, limited, Float16 {});
            WideKnots p;
            wideKnots (magnitude (x), knotTable, p);
            const Float16 shapedMain = select (finite, wideShape<true> (mainLower, mainUpper, x, p, blend), Float16 {});
            const Float16 shapedHigh = select (finite, wideShape<false> (highLower, highUpper, x, p, blend), Float16 {});
            std::memcpy (main + i, &shapedMain, (size_t) count * sizeof (float));
            std::memcpy (high + i, &shapedHigh, (size_t) count * sizeof (float));
        }
    }
} // namespace

void LustreModel::processBlock (const float* x, const float* amounts, int n, float* main, float* high) noexcept
{
    if (n <= 0)
        return;
    bool steady = std::isfinite (amounts[0]);
    for (int i = 1; i < n; ++i)
        steady = steady && amounts[i] == amounts[0];
    if (steady)
    {
        const auto b = blendFor (amounts[0]);
        if (activeVectorVariant() == VectorVariant::avx512)
            lustreCurvesAvx512 (x, n, b.lower, b.upper, b.blend, main, high);
        else
            lustreCurves (x, n, b.lower, b.upper, b.blend, main, high);
        return;
    }
    for (int i = 0; i < n; ++i)
    {
        const auto both = processBothSamples (x[i], amounts[i]);
        main[i] = both.main;
        high[i] = both.high;
    }
}

float LustreModel::processSample (float x, float amount) noexcept
{
    return processCurveSample (curves, x, amount, true);
}

float LustreModel::processHighSample (float x, float amount) noexcept
{
    return processCurveSample (highCurves, x, amount, false);
}

LustreModel::Outputs LustreModel::processBothSamples (float x, float amount) noexcept
{
    if (! std::isfinite (x) || ! std::isfinite (amount))
        return {};
    x = std::clamp (x, -inputLimit, inputLimit);
    const auto position = locate (std::abs (x));
    const auto blend = blendFor (amount);
    return { shape (curves, x, position, blend, true), shape (highCurves, x, position, blend, false) };
}
} // namespace corvane::dsp
