#pragma once

// What the process does when memory runs out: the new-handler throws MemoryFullError, which callers may
// catch as std::bad_alloc.

#include <cstdint>
#include <new>

class MemoryFullError : public std::bad_alloc {
public:
    explicit MemoryFullError(uint32_t size) : m_size(size) {}
    // The size asked for; 0 when raised by the new-handler.
    uint32_t Size() const { return m_size; }

private:
    uint32_t m_size;
};

// Installs the new-handler; main calls it first.
void SetNewHandler();
