#include "dsp/common/VectorVariant.h"

#include <algorithm>
#include <atomic>

namespace corvane::dsp
{
namespace
{
    VectorVariant detectVectorVariant() noexcept
    {
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(CORVANE_BASELINE_X86_64_ONLY)
        // Checks the processor's features and that the system saves the wider registers.
        __builtin_cpu_init();
        if (__builtin_cpu_supports ("x86-64-v4"))
            return VectorVariant::avx512;
        if (__builtin_cpu_supports ("x86-64-v3"))
            return VectorVariant::avx2;
#endif
        return VectorVariant::baseline;
    }

    // Found when the library loads, so the audio thread only ever reads it.
    const VectorVariant supported = detectVectorVariant();
    std::atomic<VectorVariant> highestAllowed { VectorVariant::avx512 };
} // namespace

VectorVariant supportedVectorVariant() noexcept
{
    return supported;
}

VectorVariant activeVectorVariant() noexcept
{
    return std::min (supportedVectorVariant(), highestAllowed.load (std::memory_order_relaxed));
}

void limitVectorVariant (VectorVariant highest) noexcept
{
    highestAllowed.store (highest, std::memory_order_relaxed);
}

const char* vectorVariantName (VectorVariant variant) noexcept
{
    switch (variant)
    {
        case VectorVariant::avx512: return "AVX-512";
        case VectorVariant::avx2: return "AVX2";
        case VectorVariant::baseline: break;
    }
    return "x86-64";
}
} // namespace corvane::dsp
