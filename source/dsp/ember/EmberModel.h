#pragma once

#include "dsp/common/LaneMath.h"

#include <array>

namespace corvane::dsp
{
// Ember's nonlinear core, run at 16x the host rate. Each sample goes through a low-band and a
// high-band curve (asymmetric algebraic sigmoids morphing towards a hard-knee odd curve as the
// amount rises), joined by a complementary first-order split at 7 kHz. A linked level
// compensation and an 8 Hz DC blocker act on the distortion residual only, so the dry component
// passes untouched.
//
// processBlock runs a block stage by stage: the level detector over the frames, the curves (no
// memory, so eight samples at a time in vector lanes), then the recursive filters. It gives the
// same arithmetic as beginFrame and processSample called frame by frame.
class EmberModel
{
public:
    static constexpr int chunkLength = 256; // frames per pass of the stages, sized for the L1 cache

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

    // numFrames frames of the first numChannels channels in place, with one amount per frame.
    void processBlock (float* const* channels, int numChannels, int numFrames, const float* amounts) noexcept;

    [[nodiscard]] float getFrameGain() const noexcept { return frameGain; }

    [[nodiscard]] static float shape (float x, float amount, float c, float d, float e, float f) noexcept;
    [[nodiscard]] static float lowHardOdd (float x) noexcept;
    [[nodiscard]] static float highHardOdd (float x) noexcept;
    static void lowEndpoints (float x, float amount, float& soft, float& hard) noexcept;
    [[nodiscard]] static float processHighSample (float x, float amount) noexcept;
    [[nodiscard]] static float processLowSample (float x, float amount) noexcept;

    // What the curves make of one input sample, before any filter.
    struct Curves
    {
        float clamped;   // the input, limited
        float lowSoft;   // the low band's soft curve
        float lowMorph;  // the low band's morph towards the hard knee, to be high-passed at 90 Hz
        float high;      // the high band's curve
    };

private:
    // The memories of one channel's filters and DC blocker.
    struct FilterState
    {
        float oddHighPass = 0.0f, lowSplit = 0.0f, highSplit = 0.0f;
        double dcInput = 0.0, dcOutput = 0.0;
    };

    // The filters and the DC blocker of one frame of one channel: the model's output.
    float finishSample (FilterState& state, const Curves& curves, float gain) const noexcept;
    // finishSample over a chunk, the channels' memories held in registers.
    template <int channels>
    void finishChunk (float* const* frames, int start, int n) noexcept;

    lanes::OnePoleLowPass split, oddHighPass;
    std::array<FilterState, 2> filterStates {};
    double envelope = 0.0;
    double attackCoefficient = 0.0;
    double releaseCoefficient = 0.0;
    double dcCoefficient = 0.0;
    float frameGain = 1.0f;
    // Scratch of processBlock, one chunk of frames.
    struct CurveChunk
    {
        std::array<float, chunkLength> clamped, lowSoft, lowMorph, high;
    };
    std::array<CurveChunk, 2> curveChunks {};
    std::array<double, chunkLength> levelChunk {}, envelopeChunk {};
    std::array<float, chunkLength> gainChunk {};
    int numChannels = 1;
    bool isPrepared = false;
};
} // namespace corvane::dsp
