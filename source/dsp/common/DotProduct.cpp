#include "dsp/common/DotProduct.h"

namespace corvane::dsp
{
namespace
{
    template <typename T>
    inline T interleavedDotProduct (const T* a, const T* b, std::size_t n) noexcept
    {
        constexpr std::size_t lanes = 32;
        T partial[lanes] {};
        std::size_t k = 0;
        for (; k + lanes <= n; k += lanes)
            for (std::size_t l = 0; l < lanes; ++l)
                partial[l] += a[k + l] * b[k + l];

        T sum = 0;
        for (; k < n; ++k)
            sum += a[k] * b[k];
        for (std::size_t l = 0; l < lanes; ++l)
            sum += partial[l];
        return sum;
    }
} // namespace

// Sanitizer builds skip the clones: their load-time resolvers would run before the sanitizer's
// runtime is set up.
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__)
#define CORVANE_VECTOR_CLONES __attribute__ ((target_clones ("arch=x86-64-v3", "default")))
#else
#define CORVANE_VECTOR_CLONES
#endif

CORVANE_VECTOR_CLONES float dotProduct (const float* a, const float* b, std::size_t n) noexcept
{
    return interleavedDotProduct (a, b, n);
}

CORVANE_VECTOR_CLONES double dotProduct (const double* a, const double* b, std::size_t n) noexcept
{
    return interleavedDotProduct (a, b, n);
}
} // namespace corvane::dsp
