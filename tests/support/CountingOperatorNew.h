#pragma once

// CountingOperatorNew: replaces the global operator new and delete with ones that count the allocations the
// calling thread makes, for tests that show what a piece of code asks of the heap. The replacement holds for a
// whole program: include this header in one test file only, which the build then makes a program of its own.

#include <cstdlib>
#include <new>

// Allocations made on the counting thread only: gtest's and servers' threads stay out.
inline thread_local unsigned long t_allocations = 0;

// Allocations made by step() on this thread.
template <class Step>
unsigned long AllocationsOf(Step step)
{
    const unsigned long before = t_allocations;
    step();
    return t_allocations - before;
}

__attribute__((noinline)) void* operator new(std::size_t size)
{
    ++t_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void* operator new[](std::size_t size) { return ::operator new(size); }
// The replacement new above allocates with malloc, so free is the matching release; GCC cannot see that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
