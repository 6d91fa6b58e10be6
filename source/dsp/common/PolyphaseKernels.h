#pragma once

#include "dsp/common/VectorVariant.h"

#include <cstddef>

namespace corvane::dsp::polyphase
{
// The oversampler's two filters over a whole block, 16 phases of 64 taps, in the variant asked
// for. Every variant sums in the same order, so AVX2 and AVX-512 agree bit for bit.
constexpr int phases = 16;
constexpr int tapsPerPhase = 64;
constexpr int decimatorLength = phases * tapsPerPhase; // 1024

// Interpolation of numSamples host samples: out[16 i + p] = sum over m < 64 of
// tapsByPosition[16 m + p] * history[i + m], each phase's taps newest-last, all 16 phases of tap
// m side by side. Taps m, m + 4, m + 8, ... accumulate in one chain; the four chains are added
// pairwise at the end.
void interpolate (VectorVariant, const float* tapsByPosition, const float* history, int numSamples, float* out) noexcept;

// Decimation of numOutputs host samples: out[i] = sum over k < 1024 of reversedTaps[k] *
// oversampled[16 i + 1 + k]. Taps k = l, l + 32, l + 64, ... accumulate in partial sum l, and the
// 32 partial sums are added in the order l = 0, 1, ..., 31, sixteen (eight, four) outputs side by
// side. `scratch` takes an aligned copy of the block: 16 (numOutputs + scratchRows) floats,
// aligned to 64 bytes.
constexpr int scratchRows = tapsPerPhase + phases;
constexpr std::size_t scratchAlignment = 64;
void decimate (VectorVariant, const float* reversedTaps, const float* oversampled, int numOutputs, float* scratch, float* out) noexcept;
} // namespace corvane::dsp::polyphase
