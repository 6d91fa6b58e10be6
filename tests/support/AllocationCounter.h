#pragma once

#include <cstddef>

namespace corvane::test
{
// Counts heap allocations made by the current thread while an instance is alive. The test
// program that includes AllocationCounter.cpp replaces the global operator new to feed it.
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();
    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

    [[nodiscard]] std::size_t getCount() const;
};
} // namespace corvane::test
