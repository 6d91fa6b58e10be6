#pragma once

#include <array>
#include <vector>

namespace corvane::dsp
{
// A block-wise model that only delays its input by the model's own latency. It holds the place
// of a host-rate model (Flux, Velvet) and speaks the same interface, so the engine's latency
// budget, crossfades and resets already run as they will with the real model.
class FixedDelayModel
{
public:
    explicit FixedDelayModel (int latencySamples) : latency (latencySamples) {}
    FixedDelayModel (const FixedDelayModel&) = delete;
    FixedDelayModel& operator= (const FixedDelayModel&) = delete;

    void setAmount (float) noexcept {}
    void setRaw (bool) noexcept {}
    void prepare (double sampleRate, int maximumBlockSize, int numChannels);
    void reset() noexcept;
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    [[nodiscard]] int getLatencySamples() const noexcept { return latency; }

private:
    const int latency;
    std::array<std::vector<float>, 2> rings;
    int writeIndex = 0;
};
} // namespace corvane::dsp
