/*
 * Replaces the global operator new and delete family so that every heap allocation goes through
 * one helper. While a ScopedAllocationCounter is alive on the calling thread, that helper
 * increments a per-thread count. Counters nest through countingDepth: only the outermost one
 * zeroes the count, and inner ones read the same running total. Memory comes from malloc, or from
 * aligned_alloc for over-aligned requests, so every delete form releases it with free.
 */
#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
// Per-thread, so allocations made on other threads never reach a counter created on this one.
thread_local int countingDepth = 0;
thread_local std::size_t allocationCount = 0;

void* allocate (std::size_t size, std::size_t alignment = 0)
{
    if (countingDepth > 0)
        ++allocationCount;
    // A zero-byte request still gets a distinct non-null pointer, as operator new requires.
    if (size == 0)
        size = 1;
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up:
    // 100 bytes at 64-byte alignment becomes (100 + 63) / 64 * 64 = 128.
    void* p = alignment > alignof (std::max_align_t) ? std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment)
                                                     : std::malloc (size);
    return p;
}
} // namespace

namespace corvane::test
{
ScopedAllocationCounter::ScopedAllocationCounter()
{
    if (countingDepth++ == 0)
        allocationCount = 0;
}
ScopedAllocationCounter::~ScopedAllocationCounter()
{
    --countingDepth;
}
std::size_t ScopedAllocationCounter::getCount() const
{
    return allocationCount;
}
} // namespace corvane::test

void* operator new (std::size_t size)
{
    if (void* p = allocate (size))
        return p;
    // Null from allocate means the C allocator failed; the throwing forms turn that into
    // std::bad_alloc, while the nothrow forms return the null.
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size)
{
    return operator new (size);
}
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate (size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate (size);
}
void* operator new (std::size_t size, std::align_val_t alignment)
{
    if (void* p = allocate (size, static_cast<std::size_t> (alignment)))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return operator new (size, alignment);
}
void operator delete (void* p) noexcept
{
    std::free (p);
}
void operator delete[] (void* p) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}
