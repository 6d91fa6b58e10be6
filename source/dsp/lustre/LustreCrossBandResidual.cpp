/*
 * Forms a cross-band distortion residual for up to two channels. The input feeds fourth-order 200
 * Hz low and 4 kHz high bands, a 2 kHz low-pass, first-order all-pass copies of the mid and high
 * bands, and a 10 Hz low-pass of the squared bass as a level. residualAt turns the mid pair into
 * Chebyshev terms and applies them to the high pair. Their weights come from tables blended by
 * host rate in prepare, by amount in updateAmountCoefficients and by level per frame. processBlock
 * runs one of three filter paths over a chunk, then the residual; processSample does both per
 * frame.
 */
#include "dsp/lustre/LustreCrossBandResidual.h"

#include "dsp/common/LaneMath.h"
#include "dsp/common/VectorClones.h"
#include "dsp/common/VectorVariant.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace corvane::dsp
{
namespace
{
    // Two cascaded sections with these Qs form each fourth-order Butterworth band edge, and the
    // single 0.7071 Q is the second-order one.
    constexpr std::array<double, 2> butterworthFourthOrderQ { 0.541196100146197, 1.306562964876377 };
    constexpr double butterworthSecondOrderQ = 0.707106781186548;
    // Harmonic order n of each coefficient column.
    constexpr std::array<int, LustreCrossBandResidual::numOrders> chebyshevOrders { 1, 2, 3, 4, 6, 8, 10 };

    using HarmonicTable = float[2][2][3][LustreCrossBandResidual::numOrders];

    // clang-format off
    // [rate: 48 kHz, 96 kHz][level: quiet, loud][amount: 0, 0.5, 1][order: 1, 2, 3, 4, 6, 8, 10]
    constexpr HarmonicTable productionCoefficients {
        {
            {
                { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
                { 0.0018533819f, 0.06649411f, -0.0002206114f, -0.0051111123f, -0.0013377792f, -0.004019076f, 0.0026295055f },
                { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
            },
            {
                { 0.0004317633f, 0.002338412f, -3.2882913e-06f, 0.0003658955f, -5.0118037e-05f, -0.00020809592f, 5.1469637e-05f },
                { 0.0005949338f, -0.029529463f, -0.00079734344f, -0.023794409f, 0.006840104f, -0.011464973f, 0.01037203f },
                { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
            },
        },
        {
            {
                { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
                { 0.0012349479f, 0.0034379384f, -0.00014706387f, 0.0039168093f, -0.002352206f, -0.00414651f, 0.0024570536f },
                { 0.00039658768f, -0.07234869f, -0.0010052297f, 0.066786714f, -0.023917869f, -0.015765872f, 0.023722066f },
            },
            {
                { 0.00024800198f, -0.002832272f, -1.9754907e-06f, 0.00039571046f, -7.428074e-05f, -0.0002309763f, 3.047221e-05f },
                { 0.00044363458f, -0.037328616f, -0.0005586472f, 0.010544682f, -0.02359581f, 0.006594459f, 0.0014278566f },
                { 2.0312835e-05f, -0.015284408f, -5.4047243e-05f, 0.03151583f, -0.02928745f, 0.016261473f, -0.008273284f },
            },
        },
    };

    // [rate: 48 kHz, 96 kHz][level: quiet, loud][amount: 0, 0.5, 1][order: 1, 2, 3, 4, 6, 8, 10]
    constexpr HarmonicTable productionQuadratureCoefficients {
        {
            {
                { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
                { -8.0958154e-05f, -0.007823192f, 2.5938552e-05f, 0.0013070347f, 0.0003353246f, 0.0012524828f, -0.0009188571f },
                { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
            },
            {
                { -1.0574563e-05f, 8.307234e-05f, -4.801443e-07f, -6.910743e-05f, 1.1037521e-05f, 6.26344e-05f, -1.793255e-05f },
                { -3.242338e-05f, 0.0013132505f, 0.000104789666f, 0.00704177f, -0.0051134387f, 0.006078744f, -0.005422399f },
                { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
            },
        },
        {
            {
                { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
                { -5.5413442e-05f, -0.00204685f, 1.8334995e-05f, 1.03545735e-05f, 0.00046803398f, 0.0012424426f, -0.00092012517f },
                { -3.68712e-05f, 0.03246432f, 0.00020460389f, -0.047007453f, 0.030974425f, -0.0027574687f, -0.016780792f },
            },
            {
                { -6.7691935e-06f, 0.00031449596f, -2.1445744e-07f, -5.5627836e-05f, 1.0869386e-05f, 6.2707295e-05f, -1.8389675e-05f },
                { -1.8810875e-05f, 0.005366378f, 7.624082e-05f, -0.0011701704f, 0.0031308532f, 2.0285594e-05f, -0.0018982401f },
                { -2.5053826e-06f, 0.009257749f, 1.3854172e-05f, -0.020257037f, 0.025633667f, -0.025677623f, 0.02164147f },
            },
        },
    };

    // [rate: 48 kHz, 96 kHz][level: quiet, loud][amount: 0, 0.5, 1][order: 1, 2, 3, 4, 6, 8, 10]
    constexpr HarmonicTable productionCarrierQuadratureCoefficients {
        {
            {
                { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
                { -0.0007231603f, -0.0008720894f, 8.570677e-05f, -0.011623947f, 0.0014498823f, 0.0032890749f, 0.0009992395f },
                { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
            },
            {
                { -0.00022173247f, -0.006064393f, 1.6475735e-06f, -0.0004064195f, 1.8529365e-05f, 0.00017352462f, -7.500605e-05f },
                { -0.00024065984f, 0.0026315125f, 0.00032046036f, 0.026256526f, -0.037065104f, 0.007957734f, 0.0016381484f },
                { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
            },
        },
        {
            {
                { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
                { -0.0021053203f, -0.14004014f, 0.0002501512f, 0.007950734f, -0.0007379584f, 0.0029830798f, 0.00060530775f },
                { -0.00060231116f, 0.19850588f, 0.001583097f, 0.002023572f, -0.104661115f, 0.105202176f, -0.08511127f },
            },
            {
                { -0.00047458423f, -0.013169802f, 3.3118222e-06f, -0.00037733707f, -2.6553213e-05f, 0.00013058794f, -0.00011419314f },
                { -0.00083071965f, -0.023839243f, 0.0010695874f, 0.12934878f, -0.11945394f, 0.05087259f, -0.016093422f },
                { -4.477152e-05f, 0.06693509f, 0.00013173254f, -0.08116671f, 0.07018085f, -0.05169034f, 0.033929188f },
            },
        },
    };

    // [rate: 48 kHz, 96 kHz][level: quiet, loud][amount: 0, 0.5, 1][order: 1, 2, 3, 4, 6, 8, 10]
    constexpr HarmonicTable productionDualQuadratureCoefficients {
        {
            {
                { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
                { 3.2390122e-05f, 0.0030437366f, -1.1921377e-05f, 0.0017167315f, -0.00025940122f, -0.0012191046f, -0.00044208922f },
                { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
            },
            {
                { 5.28775e-06f, 0.000101104124f, 1.9167231e-07f, 9.768793e-05f, -1.28829515e-05f, -7.62456e-05f, 2.1602385e-05f },
                { 2.7218189e-06f, 0.0050164857f, -4.41347e-05f, -0.010452925f, 0.014091143f, -0.004963559f, -3.223965e-05f },
                { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
            },
        },
        {
            {
                { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
                { 9.80092e-05f, 0.01639283f, -3.296359e-05f, -0.0016354843f, 0.0001048177f, -0.0012506405f, -0.00044670826f },
                { 4.0252442e-05f, 0.039772883f, -0.00032485405f, -0.11182557f, 0.16080126f, -0.1816728f, 0.15779658f },
            },
            {
                { 1.27955445e-05f, 0.0005155326f, 6.279081e-07f, 0.00011349786f, -1.3237698e-05f, -7.6316064e-05f, 2.0976664e-05f },
                { 3.63244e-05f, 0.008579749f, -0.0001510866f, -0.030985069f, 0.03748363f, -0.021300271f, 0.008182849f },
                { -7.938001e-07f, 0.006811157f, -2.270448e-05f, -0.009952352f, 0.012287985f, -0.016168453f, 0.017724324f },
            },
        },
    };

    // [rate: 48 kHz, 96 kHz][level: quiet, loud][amount: 0, 0.5, 1]
    constexpr float productionCubicCoefficients[2][2][3] {
        { { -0.040533f, 0.0f, 0.0f }, { 0.0f, 0.0f, 0.0f } },
        { { -0.0341f, 0.0f, 0.0f }, { 0.0f, 0.0f, 0.0f } },
    };
    // clang-format on

    void blendRates (const HarmonicTable& table, float rateBlend, LustreCrossBandResidual::LevelTables& destination)
    {
        // Each entry is interpolated between its 48 kHz and 96 kHz values by rateBlend, leaving a
        // [level][amount][order] table for this host rate.
        for (size_t level = 0; level < 2; ++level)
            for (size_t amount = 0; amount < 3; ++amount)
                for (size_t k = 0; k < (size_t) LustreCrossBandResidual::numOrders; ++k)
                    destination[level][amount][k] =
                        LustreCrossBandResidual::interpolate (table[0][level][amount][k], table[1][level][amount][k], rateBlend);
    }
} // namespace

LustreCrossBandResidual::Coefficients LustreCrossBandResidual::makeFilter (double sampleRate, double frequency, double q, FilterType type)
{
    // The rate is floored at 1 Hz, the frequency kept within [0.001, 0.45 fs] and q at least
    // 0.001, so w stays below pi and alpha stays positive. Example: 30 kHz at a 48 kHz rate
    // becomes 21.6 kHz.
    const double fs = sampleRate > 1.0 ? sampleRate : 1.0;
    const double limit = sampleRate > 1.0 ? 0.45 * sampleRate : 0.45;
    const double f = frequency < 0.001 ? 0.001 : std::min (frequency, limit);
    q = q > 0.001 ? q : 0.001;
    const double w = 2.0 * std::numbers::pi * f / fs;
    const double cosW = std::cos (w);
    const double alpha = std::sin (w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    Coefficients k;
    if (type == FilterType::lowPass)
    {
        // The low-pass numerator is (1 - cos w) {1/2, 1, 1/2}. At z = 1 the response is 2(1 - cos
        // w) / (2 - 2 cos w) = 1, so the gain at DC is 1.
        k.b0 = k.b2 = 0.5 * (1.0 - cosW) / a0;
        k.b1 = (1.0 - cosW) / a0;
    }
    else
    {
        // The high-pass numerator is (1 + cos w) {1/2, -1, 1/2}, and its response at z = -1 comes
        // to 1, so the gain at Nyquist is 1.
        k.b0 = k.b2 = 0.5 * (1.0 + cosW) / a0;
        k.b1 = -(1.0 + cosW) / a0;
    }
    // Both types share the denominator 1 + a1 z^-1 + a2 z^-2, normalised by a0. The section steps
    // subtract a1 y and a2 y.
    k.a1 = -2.0 * cosW / a0;
    k.a2 = (1.0 - alpha) / a0;
    return k;
}


void LustreCrossBandResidual::prepare (double sampleRate, double oversampledRate)
{
    const double hostRate = std::max (sampleRate, 1.0);
    // Every filter runs at the oversampled rate; only the tables' rate blend uses the host rate.
    const double fs = std::max (oversampledRate, 1.0);
    for (size_t i = 0; i < 2; ++i)
    {
        lowSections[i] = makeFilter (fs, 200.0, butterworthFourthOrderQ[i], FilterType::lowPass);
        highSections[i] = makeFilter (fs, 4000.0, butterworthFourthOrderQ[i], FilterType::highPass);
    }
    midLowPass = makeFilter (fs, 2000.0, butterworthSecondOrderQ, FilterType::lowPass);
    meanSquareLowPass = makeFilter (fs, 10.0, butterworthSecondOrderQ, FilterType::lowPass);

    // A first-order all-pass coefficient is (t - 1) / (t + 1) with t = tan(pi f / fs). For
    // example, f = fs / 4 gives t = 1 and a coefficient of 0, a plain one-sample delay.
    const auto allPassCoefficient = [fs] (double piTimesHz)
    {
        const double t = std::tan (piTimesHz / fs);
        return (t - 1.0) / (t + 1.0);
    };
    midAllPassCoefficient = allPassCoefficient (188.49555921538757); // pi * 60
    highAllPassCoefficient = allPassCoefficient (21991.14857512855); // pi * 7000

    // 0 at 48 kHz and below, 1 at 96 kHz and above.
    const float rateBlend = std::clamp (static_cast<float> ((hostRate - 48000.0) / 48000.0), 0.0f, 1.0f);
    // rateBlend examples: 44.1 kHz gives 0 after clamping, 72 kHz gives 0.5, and 192 kHz gives 1.
    blendRates (productionCoefficients, rateBlend, production);
    blendRates (productionQuadratureCoefficients, rateBlend, quadrature);
    blendRates (productionCarrierQuadratureCoefficients, rateBlend, carrierQuadrature);
    blendRates (productionDualQuadratureCoefficients, rateBlend, dualQuadrature);
    for (size_t level = 0; level < 2; ++level)
        for (size_t amount = 0; amount < 3; ++amount)
            cubic[level][amount] =
                interpolate (productionCubicCoefficients[0][level][amount], productionCubicCoefficients[1][level][amount], rateBlend);

    // -1 lies outside every clamped amount, so the first useAmount after prepare always rebuilds
    // atAmount from the newly blended tables.
    atAmount.amount = -1.0f;
    isPrepared = true;
    // reset runs after the designs, so no memory left from an earlier rate runs through the new
    // coefficients.
    reset();
}

void LustreCrossBandResidual::updateAmountCoefficients (float amount) noexcept
{
    // The three amount columns sit at 0, 0.5 and 1, and p = 2 amount picks a segment. 0.3 gives p
    // = 0.6, lo = 0, frac 0.6; 0.75 gives lo = 1, frac 0.5; 1 gives lo = 1, frac 1, which is the
    // last column exactly. The min keeps lo + 1 within the three columns, and amounts must already
    // lie in [0, 1].
    const float p = 2.0f * amount;
    const auto lo = (size_t) std::min (static_cast<int> (p), 1);
    const float frac = p - static_cast<float> (lo);
    const auto atAmountOf = [&] (const LevelTables& table, std::array<std::array<float, numOrders>, 2>& result)
    {
        for (size_t level = 0; level < 2; ++level)
            for (size_t k = 0; k < (size_t) numOrders; ++k)
                result[level][k] = interpolate (table[level][lo][k], table[level][lo + 1][k], frac);
    };
    // Only the amount interpolation is done here, so residualAt blends just the quiet and loud
    // rows per frame.
    atAmountOf (production, atAmount.production);
    atAmountOf (quadrature, atAmount.quadrature);
    atAmountOf (carrierQuadrature, atAmount.carrierQuadrature);
    atAmountOf (dualQuadrature, atAmount.dualQuadrature);
    for (size_t level = 0; level < 2; ++level)
        atAmount.cubic[level] = interpolateAmount (cubic[level], amount);
    // The amount is stored last, as the key useAmount compares against.
    atAmount.amount = amount;
}

void LustreCrossBandResidual::reset() noexcept
{
    // Only filter memories are cleared; the blended tables and atAmount stay.
    for (auto& channel : channels)
    {
        for (auto* state : { &channel.lowA, &channel.lowB, &channel.mid, &channel.highA, &channel.highB, &channel.meanSquare })
            state->reset();
        channel.midAllPass.reset();
        channel.highAllPass.reset();
    }
}

float LustreCrossBandResidual::interpolateAmount (const std::array<float, 3>& values, float amount) const noexcept
{
    // Uses the same segment choice as updateAmountCoefficients, for one row of three values.
    // Example: amount 0.25 gives i = 0 and the midpoint of values[0] and values[1].
    const float p = 2.0f * amount;
    const int i = std::min (static_cast<int> (p), 1);
    return values[(size_t) i] + (values[(size_t) i + 1] - values[(size_t) i]) * (p - static_cast<float> (i));
}

namespace
{
    using lanes::clampValue;

    // t is clamped to [0, 1], then 3t^2 - 2t^3 is formed: flat 0 below, flat 1 above, and 0.5 at t
    // = 0.5.
    float laneSmoothstep (float t) noexcept
    {
        t = clampValue (t, 0.0f, 1.0f);
        return t * t * (3.0f - 2.0f * t);
    }

    // The residual from the filter outputs: no memory and no branches on the signal, so a loop
    // over it vectorises. The same arithmetic as the per-sample path, operation for operation.
    inline float residualAt (const LustreCrossBandResidual::FilterOutputs& f, const LustreCrossBandResidual::AmountCoefficients& a) noexcept
    {
        using Residual = LustreCrossBandResidual;

        // Level detector on the bass: norm is about 1 / rms, limited to [1/8, 2000].
        const float ms = f.meanSquare;
        // NaN, infinity or a negative mean square makes the lane unusable. Such a lane, like a
        // loud one, takes fixed norm, w and v instead of values formed from ms, picked by selects.
        const bool unusable = ! (std::isfinite (ms) & (ms >= 0.0f)); // & not &&: no branch
        const bool loud = ms > 64.0f;
        const float wInRange = (ms - 0.0050716614f) / 0.075308524f;
        const float vInRange = (ms - 2.5000003e-07f) / 1.5750002e-05f;
        const float inverseRoot = Residual::fastInverseSquareRoot (ms); // formed for every lane, used where it applies
        // Below the smallest mean square, norm is held at its ceiling rather than following the
        // inverse root upwards.
        const float normInRange = ms < 2.5000003e-07f ? 1999.998f : inverseRoot;
        const float norm = unusable ? 1999.998f : (loud ? 0.124999456f : normInRange);
        const float w = unusable ? -0.06734512f : (loud ? 849.77f : wInRange);
        const float v = unusable ? -0.015873017f : (loud ? 4063491.8f : vInRange);

        // c and s are the mid band and its all-pass copy, scaled by norm and by 1/sqrt(2), then
        // clamped to [-1, 1]. This keeps |T_n(c)| at most 1 and |U_n(c)| at most n + 1.
        const float c = clampValue ((f.mid * norm) * 0.70710677f, -1.0f, 1.0f);
        const float s = clampValue ((norm * f.midShifted) * 0.70710677f, -1.0f, 1.0f);
        const float d = 2.0f * c;
        const float presenceGate = laneSmoothstep (v); // opens as the bass rises from about -66 to -48 dBFS
        const float levelBlend = laneSmoothstep (w);   // quiet (about -23 dBFS) to loud (about -11 dBFS)

        // Chebyshev polynomials of the first (T) and second (U) kind in c.
        float t[11], u[10];
        // Seeds the recurrences T_(n+1) = 2c T_n - T_(n-1) and U_(n+1) = 2c U_n - U_(n-1), with
        // U_1 = 2c. Example: c = 0.5 gives t[2] = 2 * 0.5 * 0.5 - 1 = -0.5 and u[2] = 1 * 1 - 1 =
        // 0.
        t[0] = 1.0f, t[1] = c;
        u[0] = 1.0f, u[1] = d;
#pragma GCC unroll 16
        for (size_t n = 1; n < 10; ++n)
            t[n + 1] = d * t[n] - t[n - 1];
#pragma GCC unroll 16
        for (size_t n = 1; n < 9; ++n)
            u[n + 1] = d * u[n] - u[n - 1];

        // Blends each table's quiet and loud rows by levelBlend.
        const auto coefficient = [levelBlend] (const std::array<std::array<float, Residual::numOrders>, 2>& table, size_t k)
        { return Residual::interpolate (table[0][k], table[1][k], levelBlend); };

        float j = 0.0f, kSum = 0.0f;
#pragma GCC unroll 16
        // If c and s were cos θ and sin θ, T_n(c) would be cos nθ and s U_(n-1)(c) would be sin
        // nθ. j sums the production and quadrature weights over these terms, and kSum sums the
        // carrier and dual-quadrature weights.
        for (size_t k = 0; k < (size_t) Residual::numOrders; ++k)
        {
            const auto n = (size_t) chebyshevOrders[k];
            const float sU = s * u[n - 1];
            j += coefficient (a.production, k) * t[n] + coefficient (a.quadrature, k) * sU;
            kSum += coefficient (a.carrierQuadrature, k) * t[n] + coefficient (a.dualQuadrature, k) * sU;
        }
        // j and kSum are each limited to ±0.75 before they scale the high band.
        j = clampValue (j, -0.75f, 0.75f);
        kSum = clampValue (kSum, -0.75f, 0.75f);

        const float cubicCoefficient = Residual::interpolate (a.cubic[0], a.cubic[1], levelBlend);
        const float h = clampValue (f.high, -4.0f, 4.0f);
        const float hs = clampValue (f.highShifted, -4.0f, 4.0f);
        // The Chebyshev sums multiply the high band and its all-pass copy and are gated by
        // presenceGate; the cubic of the clamped high band is not gated. With the gate at 0, only
        // the cubic term remains.
        const float out = cubicCoefficient * h * h * h + (j * h + hs * kSum) * presenceGate;
        // A non-finite result gives 0, and any other result is limited to ±0.25.
        return std::isfinite (out) ? clampValue (out, -0.25f, 0.25f) : 0.0f;
    }

    float clampedInput (float x) noexcept
    {
        // Non-finite inputs become 0 and others are limited to ±16 before any filter memory sees
        // them.
        return std::isfinite (x) ? clampValue (x, -16.0f, 16.0f) : 0.0f;
    }

    float clampedAmount (float amount) noexcept
    {
        // Non-finite amounts become 0 and others are limited to [0, 1], the range
        // updateAmountCoefficients needs.
        return std::isfinite (amount) ? clampValue (amount, 0.0f, 1.0f) : 0.0f;
    }
} // namespace

// The residual of a run of frames of one channel from its filter outputs, in vector lanes.
CORVANE_VECTOR_CLONES void lustreResidualFromFilters (const float* high, const float* highShifted, const float* mid, const float* midShifted,
                                                      const float* meanSquare, int n, const LustreCrossBandResidual::AmountCoefficients& a,
                                                      float* out) noexcept
{
#pragma omp simd
    // Each element goes through residualAt with the same atAmount, so the caller must bring
    // atAmount to the run's amount first. Every array must hold n values.
    for (int i = 0; i < n; ++i)
        out[i] = residualAt ({ high[i], highShifted[i], mid[i], midShifted[i], meanSquare[i] }, a);
}


LustreCrossBandResidual::FilterOutputs LustreCrossBandResidual::filterSample (ChannelState& state, float x) noexcept
{
    // The bass only feeds the level detector; it is not among the outputs.
    const float low = state.lowB.process (state.lowA.process (x, lowSections[0]), lowSections[1]);
    const float high = state.highB.process (state.highA.process (x, highSections[0]), highSections[1]);
    const float highShifted = state.highAllPass.process (high, highAllPassCoefficient);
    const float mid = state.mid.process (x, midLowPass);
    const float midShifted = state.midAllPass.process (mid, midAllPassCoefficient);
    // The square is capped at 64, which is 8 squared, so any |low| above 8 counts as 8.
    const float q = (low < -8.0f || low > 8.0f) ? 64.0f : low * low;
    const float ms = state.meanSquare.process (q, meanSquareLowPass);
    return { high, highShifted, mid, midShifted, ms };
}

void LustreCrossBandResidual::useAmount (float e) noexcept
{
    // The comparison is exact: a repeated amount costs nothing, and any change rebuilds the
    // tables.
    if (e != atAmount.amount)
        updateAmountCoefficients (e);
}

float LustreCrossBandResidual::processSample (int channel, float x, float amount) noexcept
{
    // Without prepare, or for a channel outside 0 and 1, the residual is 0.
    if (! isPrepared || channel < 0 || channel > 1)
        return 0.0f;
    const auto filtered = filterSample (channels[(size_t) channel], clampedInput (x));
    useAmount (clampedAmount (amount));
    return residualAt (filtered, atAmount);
}

void LustreCrossBandResidual::filterChunkMono (const float* input, int numFrames) noexcept
{
    // A local copy of the memories, so the recursions run in registers. Unchecked steps; a memory
    // gone non-finite is cleared at the end of the chunk (its outputs meanwhile end up as a
    // residual of 0).
    ChannelState state = channels[0];
    auto& chunk = filterChunks[0];
    for (int i = 0; i < numFrames; ++i)
    {
        const auto k = (size_t) i;
        const float x = clampedInput (input[i]);
        // Each section's output is converted to float before the next section, the same rounding
        // roundedToFloat gives in the pair and wide paths.
        const auto low = (float) state.lowB.step ((float) state.lowA.step (x, lowSections[0]), lowSections[1]);
        const auto high = (float) state.highB.step ((float) state.highA.step (x, highSections[0]), highSections[1]);
        chunk.high[k] = high;
        chunk.highShifted[k] = (float) state.highAllPass.step (high, highAllPassCoefficient);
        const auto mid = (float) state.mid.step (x, midLowPass);
        chunk.mid[k] = mid;
        chunk.midShifted[k] = (float) state.midAllPass.step (mid, midAllPassCoefficient);
        const float q = (low < -8.0f || low > 8.0f) ? 64.0f : low * low;
        chunk.meanSquare[k] = (float) state.meanSquare.step (q, meanSquareLowPass);
    }
    // The memories are written back before healChannels, which checks channels[] itself.
    channels[0] = state;
    healChannels (1);
}

void LustreCrossBandResidual::healChannels (int numChannels) noexcept
{
    // Any section or all-pass memory that has gone non-finite is reset to its cleared state, so a
    // non-finite value stays within the chunk it appeared in.
    for (int c = 0; c < numChannels; ++c)
    {
        auto& state = channels[(size_t) c];
        for (auto* section : { &state.lowA, &state.lowB, &state.mid, &state.highA, &state.highB, &state.meanSquare })
            if (! section->isFinite())
                section->reset();
        for (auto* allPass : { &state.midAllPass, &state.highAllPass })
            if (! std::isfinite (allPass->s))
                allPass->reset();
    }
}

namespace
{
    // The two channels side by side in one register: channel c in lane c. The same arithmetic
    // per lane as State::step and AllPassState::step, float roundings between the stages included.
    using Double2 = double __attribute__ ((vector_size (16)));
    using Float2 = float __attribute__ ((vector_size (8)));
    using Int2 = int __attribute__ ((vector_size (8)));

    Double2 roundedToFloat (Double2 v) noexcept
    {
        // Converts double to float and back per lane, the same rounding the mono path makes by
        // casting each stage output to float.
        return __builtin_convertvector (__builtin_convertvector (v, Float2), Double2);
    }

    struct SectionPair
    {
        Double2 s1, s2;
        // Transposed direct form II, with the two channels' memories in the two lanes and one
        // shared set of coefficients.
        Double2 step (Double2 in, const LustreCrossBandResidual::Coefficients& k) noexcept
        {
            const Double2 y = k.b0 * in + s1;
            s1 = k.b1 * in - k.a1 * y + s2;
            s2 = k.b2 * in - k.a2 * y;
            return y;
        }
    };

    struct AllPassPair
    {
        Double2 s;
        // The first-order all-pass (c + z^-1) / (1 + c z^-1), with one memory per lane.
        Double2 step (Double2 in, double coefficient) noexcept
        {
            const Double2 y = coefficient * in + s;
            s = in - coefficient * y;
            return y;
        }
    };
} // namespace

void LustreCrossBandResidual::filterChunkPair (const float* const* input, int numFrames) noexcept
{
    auto& left = channels[0];
    auto& right = channels[1];
    // Each channel's memories are packed into lane 0 (left) and lane 1 (right) and unpacked after
    // the loop.
    const auto pair = [] (const State& l, const State& r) { return SectionPair { Double2 { l.s1, r.s1 }, Double2 { l.s2, r.s2 } }; };
    SectionPair lowA = pair (left.lowA, right.lowA), lowB = pair (left.lowB, right.lowB), highA = pair (left.highA, right.highA),
                highB = pair (left.highB, right.highB), mid = pair (left.mid, right.mid), meanSquare = pair (left.meanSquare, right.meanSquare);
    AllPassPair highAllPass { Double2 { left.highAllPass.s, right.highAllPass.s } };
    AllPassPair midAllPass { Double2 { left.midAllPass.s, right.midAllPass.s } };
    auto& leftChunk = filterChunks[0];
    auto& rightChunk = filterChunks[1];

    for (int i = 0; i < numFrames; ++i)
    {
        const auto k = (size_t) i;
        const Double2 x { clampedInput (input[0][i]), clampedInput (input[1][i]) };
        // The low and high cascades round to float after each section, as the mono path does.
        const Double2 low = roundedToFloat (lowB.step (roundedToFloat (lowA.step (x, lowSections[0])), lowSections[1]));
        const Double2 high = roundedToFloat (highB.step (roundedToFloat (highA.step (x, highSections[0])), highSections[1]));
        const Double2 highShifted = highAllPass.step (high, highAllPassCoefficient);
        const Double2 midLow = roundedToFloat (mid.step (x, midLowPass));
        const Double2 midShifted = midAllPass.step (midLow, midAllPassCoefficient);
        const Float2 lowFloat = __builtin_convertvector (low, Float2);
        // The cap test runs in float on the rounded bass, as in filterSample, and the square is
        // widened to double for the detector.
        const Int2 outside = (lowFloat < -8.0f) | (lowFloat > 8.0f);
        const Float2 q = outside ? Float2 { 64.0f, 64.0f } : lowFloat * lowFloat;
        const Double2 ms = meanSquare.step (__builtin_convertvector (q, Double2), meanSquareLowPass);

        leftChunk.high[k] = (float) high[0], rightChunk.high[k] = (float) high[1];
        leftChunk.highShifted[k] = (float) highShifted[0], rightChunk.highShifted[k] = (float) highShifted[1];
        leftChunk.mid[k] = (float) midLow[0], rightChunk.mid[k] = (float) midLow[1];
        leftChunk.midShifted[k] = (float) midShifted[0], rightChunk.midShifted[k] = (float) midShifted[1];
        leftChunk.meanSquare[k] = (float) ms[0], rightChunk.meanSquare[k] = (float) ms[1];
    }

    const auto unpair = [] (const SectionPair& p, State& l, State& r)
    {
        l = { p.s1[0], p.s2[0] };
        r = { p.s1[1], p.s2[1] };
    };
    unpair (lowA, left.lowA, right.lowA), unpair (lowB, left.lowB, right.lowB), unpair (highA, left.highA, right.highA);
    unpair (highB, left.highB, right.highB), unpair (mid, left.mid, right.mid), unpair (meanSquare, left.meanSquare, right.meanSquare);
    left.highAllPass.s = highAllPass.s[0], right.highAllPass.s = highAllPass.s[1];
    left.midAllPass.s = midAllPass.s[0], right.midAllPass.s = midAllPass.s[1];
    // healChannels then clears any memory that went non-finite during the chunk.
    healChannels (2);
}

namespace
{
    // Eight sections side by side: each lane a section of one channel, with its own coefficients.
    using Double8 = double __attribute__ ((vector_size (64)));
    using Float8 = float __attribute__ ((vector_size (32)));
    using Int8 = int __attribute__ ((vector_size (32)));
    using Double4 = double __attribute__ ((vector_size (32)));
    using Float4 = float __attribute__ ((vector_size (16)));

    // A row of sections in transposed direct form II. An all-pass (c + z^-1) / (1 + c z^-1) is the
    // section {b0 c, b1 1, b2 0, a1 c, a2 0}: the same products and sums as AllPassState::step (its
    // second memory stays zero), so each lane keeps its own section's roundings.
    template <typename V>
    struct SectionRow
    {
        // One lane per section, each with its own coefficients and memories. Lanes that are never
        // set keep zero coefficients, memory and input, so they put out 0.
        V b0 {}, b1 {}, b2 {}, a1 {}, a2 {}, s1 {}, s2 {};

        CORVANE_TARGET_AVX512 [[gnu::always_inline]] V step (V in) noexcept
        {
            const V y = b0 * in + s1;
            s1 = b1 * in - a1 * y + s2;
            s2 = b2 * in - a2 * y;
            return y;
        }

        void setSection (int lane, const LustreCrossBandResidual::Coefficients& k, const LustreCrossBandResidual::State& state) noexcept
        {
            b0[lane] = k.b0, b1[lane] = k.b1, b2[lane] = k.b2, a1[lane] = k.a1, a2[lane] = k.a2;
            s1[lane] = state.s1, s2[lane] = state.s2;
        }

        void setAllPass (int lane, double coefficient, const LustreCrossBandResidual::AllPassState& state) noexcept
        {
            b0[lane] = coefficient, b1[lane] = 1.0, b2[lane] = 0.0, a1[lane] = coefficient, a2[lane] = 0.0;
            s1[lane] = state.s, s2[lane] = 0.0;
        }

        void getSection (int lane, LustreCrossBandResidual::State& state) const noexcept { state = { s1[lane], s2[lane] }; }
        void getAllPass (int lane, LustreCrossBandResidual::AllPassState& state) const noexcept { state.s = s1[lane]; }
    };
} // namespace

// Three rows per frame: the sections on the input (low A, high A, mid), the sections on their
// outputs (low B, high B, mid all-pass), and the last ones (high all-pass, level detector), each
// row for both channels at once. Lane 2 r + c is row position r, channel c. The same arithmetic
// per section as filterChunkPair.
CORVANE_TARGET_AVX512 void LustreCrossBandResidual::filterChunkPairWide (const float* const* input, int numFrames) noexcept
{
    // first holds lowA, highA and mid in lanes 0–1, 2–3 and 4–5, with 6–7 idle. second holds lowB,
    // highB and the mid all-pass in the same lanes, so each lane of first feeds the same lane of
    // second. third holds the high all-pass in lanes 0–1 and the detector in lanes 2–3.
    SectionRow<Double8> first, second;
    SectionRow<Double4> third;
    for (int c = 0; c < 2; ++c)
    {
        const auto& state = channels[(size_t) c];
        first.setSection (c, lowSections[0], state.lowA);
        first.setSection (2 + c, highSections[0], state.highA);
        first.setSection (4 + c, midLowPass, state.mid);
        second.setSection (c, lowSections[1], state.lowB);
        second.setSection (2 + c, highSections[1], state.highB);
        second.setAllPass (4 + c, midAllPassCoefficient, state.midAllPass);
        third.setAllPass (c, highAllPassCoefficient, state.highAllPass);
        third.setSection (2 + c, meanSquareLowPass, state.meanSquare);
    }
    auto& leftChunk = filterChunks[0];
    auto& rightChunk = filterChunks[1];

    for (int i = 0; i < numFrames; ++i)
    {
        const auto k = (size_t) i;
        const double x0 = clampedInput (input[0][i]), x1 = clampedInput (input[1][i]);
        // The two inputs are repeated for the three sections that read the input, and the float
        // conversion of each row's output is the rounding between stages.
        const Float8 firstOut = __builtin_convertvector (first.step (Double8 { x0, x1, x0, x1, x0, x1, 0.0, 0.0 }), Float8);
        const Float8 secondOut = __builtin_convertvector (second.step (__builtin_convertvector (firstOut, Double8)), Float8);
        // The level detector's input from the bass (lanes 0 and 1).
        const Int8 outside = (secondOut < -8.0f) | (secondOut > 8.0f);
        // Squares are formed in every lane, but only lanes 0 and 1, the bass, are used; Float8 {}
        // + 64 fills all lanes with 64.
        const Float8 squares = outside ? Float8 {} + 64.0f : secondOut * secondOut;
        // The high band from lanes 2–3 of second and the bass squares become third's input.
        const Float4 thirdIn { secondOut[2], secondOut[3], squares[0], squares[1] };
        const Float4 thirdOut = __builtin_convertvector (third.step (__builtin_convertvector (thirdIn, Double4)), Float4);

        leftChunk.mid[k] = firstOut[4], rightChunk.mid[k] = firstOut[5];
        leftChunk.high[k] = secondOut[2], rightChunk.high[k] = secondOut[3];
        leftChunk.midShifted[k] = secondOut[4], rightChunk.midShifted[k] = secondOut[5];
        leftChunk.highShifted[k] = thirdOut[0], rightChunk.highShifted[k] = thirdOut[1];
        leftChunk.meanSquare[k] = thirdOut[2], rightChunk.meanSquare[k] = thirdOut[3];
    }

    // The memories are read back into both channels before healing.
    for (int c = 0; c < 2; ++c)
    {
        auto& state = channels[(size_t) c];
        first.getSection (c, state.lowA);
        first.getSection (2 + c, state.highA);
        first.getSection (4 + c, state.mid);
        second.getSection (c, state.lowB);
        second.getSection (2 + c, state.highB);
        second.getAllPass (4 + c, state.midAllPass);
        third.getAllPass (c, state.highAllPass);
        third.getSection (2 + c, state.meanSquare);
    }
    healChannels (2);
}

void LustreCrossBandResidual::processBlock (const float* const* input, int numChannels, int numFrames, const float* amounts,
                                            float* const* output) noexcept
{
    // One call covers at most chunkLength frames, the size of the filter scratch; frames past that
    // are neither filtered nor written.
    numFrames = std::clamp (numFrames, 0, chunkLength);
    // When unprepared, no channel is modelled and every channel is filled with 0. Otherwise
    // channels from 2 upwards are zeroed; for example, three channels give two residuals and a
    // zeroed third.
    const int modelled = isPrepared ? std::clamp (numChannels, 0, 2) : 0;
    for (int c = modelled; c < numChannels; ++c)
        std::fill (output[c], output[c] + numFrames, 0.0f);
    if (modelled == 0 || numFrames == 0)
        return;

    // Picks one of three filter paths with the same per-section arithmetic: the AVX-512 rows, the
    // two-lane pair, or the mono loop for a single channel.
    if (modelled == 2 && activeVectorVariant() == VectorVariant::avx512)
        filterChunkPairWide (input, numFrames);
    else if (modelled == 2)
        filterChunkPair (input, numFrames);
    else
        filterChunkMono (input[0], numFrames);

    // The tables follow the amount: once for the block when it holds still, else frame by frame.
    const float first = clampedAmount (amounts[0]);
    // amounts[0] is read only after the early return, so at least one frame exists. The steadiness
    // test compares clamped values exactly, so NaN and 0 both clamp to 0 and count as equal.
    bool steady = true;
    for (int i = 1; i < numFrames; ++i)
        steady = steady && clampedAmount (amounts[i]) == first;

    for (int c = 0; c < modelled; ++c)
    {
        const auto& chunk = filterChunks[(size_t) c];
        if (steady)
        {
            // useAmount rebuilds the tables at most once per block here, and for the second
            // channel it finds them current.
            useAmount (first);
            lustreResidualFromFilters (chunk.high.data(), chunk.highShifted.data(), chunk.mid.data(), chunk.midShifted.data(), chunk.meanSquare.data(), numFrames,
                                       atAmount, output[c]);
        }
        else
        {
            for (int i = 0; i < numFrames; ++i)
            {
                const auto k = (size_t) i;
                // The tables follow each change frame by frame. The second channel starts from
                // amounts[0] again, so a ramp rebuilds them once per changing frame per channel.
                useAmount (clampedAmount (amounts[i]));
                output[c][i] = residualAt ({ chunk.high[k], chunk.highShifted[k], chunk.mid[k], chunk.midShifted[k], chunk.meanSquare[k] }, atAmount);
            }
        }
    }
}
} // namespace corvane::dsp
