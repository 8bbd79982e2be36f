/*
 * Keeps the inherited start, position and end in step with the current storage, whether that is
 * the caller's or an owned array.
 */
#include "core/ExpandableBuffer.h"

#include <cstring>

ExpandableBufferBase::ExpandableBufferBase(Data initial) : BufferMaster(initial), storage(initial) {}

ExpandableBufferBase::ExpandableBufferBase(Data initial, unsigned size) : ExpandableBufferBase(initial) {
    if (size > initial.Length()) {
        owned = CreateArray<unsigned char>(size);
        storage = Data(owned.begin, owned.end);
        start = position = storage.m_begin;
        end = storage.m_end;
    }
}

void ExpandableBufferBase::ExpandTo(unsigned n) {
    const unsigned capacity = storage.Length();
    if (n <= capacity) return;
    // Stops at the largest unsigned value instead of wrapping. From 1024, asking for 1500 gives
    // 2048 and asking for 5000 gives 5000.
    const unsigned doubled = capacity > 0x7FFFFFFFu ? 0xFFFFFFFFu : capacity * 2;
    const unsigned newCapacity = n > doubled ? n : doubled;
    SizedAutoArray<unsigned char> grown = CreateArray<unsigned char>(newCapacity);
    // Taken before the pointers move, while it still describes the old storage.
    const ConstData filled = Filled();
    if (filled.Length()) std::memcpy(grown.begin, filled.Start(), filled.Length());
    storage = Data(grown.begin, grown.end);
    start = storage.m_begin;
    position = start + filled.Length();
    end = storage.m_end;
    owned = std::move(grown);  // frees the array owned before, never the caller's storage
}
