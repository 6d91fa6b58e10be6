#pragma once

#include <cmath>

namespace corvane::dsp::ember
{
// Amount taper shared by Ember's core and contour: a - 0.3 a (1 - a), in single precision.
// 0 for negative or non-finite amounts, 1 above 1.
inline float taper (float amount) noexcept
{
    if (! std::isfinite (amount) || amount < 0.0f)
        return 0.0f;
    if (amount > 1.0f)
        return 1.0f;
    return amount - (0.3f * amount) * (1.0f - amount);
}
} // namespace corvane::dsp::ember
