#include "dsp/common/VectorVariant.h"

#include <algorithm>
#include <atomic>

namespace corvane::dsp
{
namespace
{
    std::atomic<VectorVariant> highestAllowed { VectorVariant::avx512 };
}

VectorVariant supportedVectorVariant() noexcept
{
#if defined(__x86_64__) && defined(__GNUC__)
    // Checks the processor's features and that the system saves the wider registers.
    static const VectorVariant supported = []
    {
        __builtin_cpu_init();
        if (__builtin_cpu_supports ("x86-64-v4"))
            return VectorVariant::avx512;
        if (__builtin_cpu_supports ("x86-64-v3"))
            return VectorVariant::avx2;
        return VectorVariant::baseline;
    }();
    return supported;
#else
    return VectorVariant::baseline;
#endif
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
