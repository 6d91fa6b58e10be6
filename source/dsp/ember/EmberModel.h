#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>

namespace corvane::dsp
{
// Ember's nonlinear core, run per sample at 16x the host rate. Each sample goes through a
// low-band and a high-band curve (asymmetric algebraic sigmoids morphing towards a hard-knee odd
// curve as the amount rises), joined by a complementary first-order split at 7 kHz. A linked
// level compensation and an 8 Hz DC blocker act on the distortion residual only, so the dry
// component passes untouched.
class EmberModel
{
public:
    struct CurveSet
    {
        float c, d, e, f;
    };
    static constexpr CurveSet lowSet { 0.15f, 3.2f, 0.75f, 0.22f };
    static constexpr CurveSet highSet { 0.1f, 1.2f, 0.19f, 0.08f };

    EmberModel() = default;
    EmberModel (const EmberModel&) = delete;
    EmberModel& operator= (const EmberModel&) = delete;

    void prepare (double sampleRate, int maximumBlockSize, int numChannels);
    void reset() noexcept;

    // Once per sample instant, before that instant's processSample calls; peak is the largest
    // magnitude over the channels.
    void beginFrame (float peak, float amount) noexcept;
    float processSample (int channel, float x, float amount) noexcept;

    [[nodiscard]] float getFrameGain() const noexcept { return frameGain; }

    [[nodiscard]] static float shape (float x, float amount, float c, float d, float e, float f) noexcept;
    [[nodiscard]] static float lowHardOdd (float x) noexcept;
    [[nodiscard]] static float highHardOdd (float x) noexcept;
    static void lowEndpoints (float x, float amount, float& soft, float& hard) noexcept;
    [[nodiscard]] static float processHighSample (float x, float amount) noexcept;
    [[nodiscard]] static float processLowSample (float x, float amount) noexcept;

private:
    juce::dsp::FirstOrderTPTFilter<float> lowSplit;
    juce::dsp::FirstOrderTPTFilter<float> highSplit;
    juce::dsp::FirstOrderTPTFilter<float> oddHighPass;
    std::array<double, 2> dcInput {};
    std::array<double, 2> dcOutput {};
    double envelope = 0.0;
    double attackCoefficient = 0.0;
    double releaseCoefficient = 0.0;
    double dcCoefficient = 0.0;
    float frameGain = 1.0f;
    int numChannels = 1;
    bool isPrepared = false;
};
} // namespace corvane::dsp
