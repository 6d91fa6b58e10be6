#pragma once

namespace corvane::dsp
{
// Lustre: a table-driven, odd-symmetric waveshaper. Two families of five transfer curves (the
// main family and the high-band family), each curve given by levels and slopes at twelve input
// levels from -60 to -3 dBFS, evaluated by cubic Hermite interpolation and crossfaded linearly by
// the amount (curve i belongs to amount i/4). Stateless; the engine joins the two families with
// a 7 kHz split and adds the cross-band residual.
class LustreModel
{
public:
    // Main family; at or below -36 dBFS a quiet polynomial per curve takes over from the spline.
    [[nodiscard]] static float processSample (float x, float amount) noexcept;
    // High-band family.
    [[nodiscard]] static float processHighSample (float x, float amount) noexcept;

    // Both families at once, exactly as the two calls above, finding the input's place among the
    // knots only once.
    struct Outputs
    {
        float main = 0.0f, high = 0.0f;
    };
    [[nodiscard]] static Outputs processBothSamples (float x, float amount) noexcept;

    // processBothSamples over n samples with one amount each. While the amount holds still the
    // curves are evaluated eight samples at a time (the same arithmetic).
    static void processBlock (const float* x, const float* amounts, int n, float* main, float* high) noexcept;
};
} // namespace corvane::dsp
