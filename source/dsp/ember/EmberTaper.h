#pragma once

#include <cmath>

namespace corvane::dsp::ember
{
// Amount taper shared by Ember's core and contour: a - 0.3 a (1 - a), in single precision.
// 0 for negative or non-finite amounts, 1 above 1. Written with selects, so loops over it
// vectorise.
inline float taper (float amount) noexcept
{
    const float tapered = amount - (0.3f * amount) * (1.0f - amount);
    const bool usable = std::isfinite (amount) & (amount >= 0.0f); // & not &&: no branch
    return usable ? (amount > 1.0f ? 1.0f : tapered) : 0.0f;
}
} // namespace corvane::dsp::ember
