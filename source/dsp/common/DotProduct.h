#pragma once

#include <cstddef>

namespace corvane::dsp
{
// Dot products of the FIR filters: the hot loops of the oversampler and the structural models.
// The summation order is free (the result differs from a sequential sum only by rounding), so
// they accumulate in 32 interleaved partial sums that vectorise without a dependency chain. Each
// is compiled for AVX2/FMA and for baseline x86-64, chosen at load time, so the plug-in still
// loads on older processors.
float dotProduct (const float* a, const float* b, std::size_t n) noexcept;
double dotProduct (const double* a, const double* b, std::size_t n) noexcept;

// The 16 outputs of a 16-phase polyphase interpolator for one input window: out[p] is the dot
// product of phase p's taps with `window`. `tapsByPosition` holds the taps transposed, all 16
// phases of tap m together (entry 16 m + p), so the phases accumulate side by side in vector
// registers and no horizontal sums are needed.
void sixteenPhaseDotProducts (const float* tapsByPosition, const float* window, std::size_t tapsPerPhase, float* out) noexcept;

// For short kernels, where the 32 partial sums above would cost more to add up than the products:
// out[p] = the dot product of kernel p (at kernels + p * stride) with `window`, all four in one
// pass (the structural interpolator's phases); and single dot products (the structural
// decimators, the clean paths' decimators in doubles). Eight (four) products side by side, added
// up as a tree.
void fourDotProducts (const float* kernels, std::size_t stride, const float* window, std::size_t n, float* out) noexcept;
float shortDotProduct (const float* a, const float* b, std::size_t n) noexcept;
double shortDotProduct (const double* a, const double* b, std::size_t n) noexcept;
} // namespace corvane::dsp
