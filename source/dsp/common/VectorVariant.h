#pragma once

namespace corvane::dsp
{
// The instruction sets the oversampler's block loops are built for, from the plain x86-64
// baseline up. AVX2 and AVX-512 give the same result bit for bit (the same multiply-adds in the
// same order, eight or sixteen lanes wide); the baseline has no fused multiply-add and differs
// from them by rounding.
enum class VectorVariant
{
    baseline, // x86-64: SSE2
    avx2,     // x86-64-v3: AVX2 and FMA
    avx512    // x86-64-v4: AVX-512 F, BW, DQ, VL
};

// The best variant this processor and its operating system run.
[[nodiscard]] VectorVariant supportedVectorVariant() noexcept;

// The variant that parts prepared from now on use: the supported one, unless a lower one was
// asked for. The plug-in never asks; tests and benchmarks do, to run and compare the others.
[[nodiscard]] VectorVariant activeVectorVariant() noexcept;
void limitVectorVariant (VectorVariant highest) noexcept;

[[nodiscard]] const char* vectorVariantName (VectorVariant) noexcept;
} // namespace corvane::dsp

// Compiles a function for one variant's instruction set; it runs only where activeVectorVariant()
// says so. The _WIDE form lets loops vectorise sixteen floats wide (by default they stay at eight).
#if defined(__x86_64__) && defined(__GNUC__)
#define CORVANE_TARGET_AVX2 __attribute__ ((target ("arch=x86-64-v3")))
#define CORVANE_TARGET_AVX512 __attribute__ ((target ("arch=x86-64-v4")))
#define CORVANE_TARGET_AVX512_WIDE __attribute__ ((target ("arch=x86-64-v4,prefer-vector-width=512")))
#else
#define CORVANE_TARGET_AVX2
#define CORVANE_TARGET_AVX512
#define CORVANE_TARGET_AVX512_WIDE
#endif
