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
} // namespace corvane::dsp
