#pragma once

#include <cstddef>

namespace corvane::dsp
{
// Dot products of the structural models' short FIR filters, where many partial sums would cost
// more to add up than the products. (The oversampler's filters run whole blocks at once:
// PolyphaseKernels.)
//
// out[p] = the dot product of kernel p (at kernels + p * stride) with `window`, all four in one
// pass (the structural interpolator's phases); and single dot products (the structural
// decimators, the clean paths' decimators in doubles). Sixteen, eight or four products side by
// side, added up as a tree. The float ones run sixteen lanes wide where the processor has
// AVX-512 (and no test limited the vector variant), else eight: the EightWide functions, compiled
// for AVX2/FMA and for baseline x86-64 and chosen at load time, so the plug-in still loads on
// older processors.
void fourDotProducts (const float* kernels, std::size_t stride, const float* window, std::size_t n, float* out) noexcept;
float shortDotProduct (const float* a, const float* b, std::size_t n) noexcept;
double shortDotProduct (const double* a, const double* b, std::size_t n) noexcept;

void fourDotProductsEightWide (const float* kernels, std::size_t stride, const float* window, std::size_t n, float* out) noexcept;
float shortDotProductEightWide (const float* a, const float* b, std::size_t n) noexcept;
} // namespace corvane::dsp
