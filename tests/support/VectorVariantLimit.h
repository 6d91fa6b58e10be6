#pragma once

#include "dsp/common/VectorVariant.h"

namespace corvane::test
{
// Parts prepared while this lives use at most the given vector variant, as on a processor that
// offers no more; afterwards the best one again.
class ScopedVectorVariantLimit
{
public:
    explicit ScopedVectorVariantLimit (dsp::VectorVariant highest) noexcept { dsp::limitVectorVariant (highest); }
    ~ScopedVectorVariantLimit() { dsp::limitVectorVariant (dsp::VectorVariant::avx512); }
    ScopedVectorVariantLimit (const ScopedVectorVariantLimit&) = delete;
    ScopedVectorVariantLimit& operator= (const ScopedVectorVariantLimit&) = delete;
};
} // namespace corvane::test
