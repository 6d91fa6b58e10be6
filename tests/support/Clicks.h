#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace corvane::test
{
// How much a change at `from` roughens the output: the largest step between neighbouring samples
// in [from, to), relative to the largest step of the same output in [steadyFrom, from). A
// crossfade keeps it near 1; a hard switch between two waveforms jumps well above it.
inline double clickRatio (const float* output, std::size_t steadyFrom, std::size_t from, std::size_t to)
{
    double steady = 0.0, during = 0.0;
    for (std::size_t i = steadyFrom + 1; i < from; ++i)
        steady = std::max (steady, (double) std::abs (output[i] - output[i - 1]));
    for (std::size_t i = from; i < to; ++i)
        during = std::max (during, (double) std::abs (output[i] - output[i - 1]));
    return during / steady;
}
} // namespace corvane::test
