#pragma once

// ExpandableBufferBase: a BufferMaster that starts over the caller's storage and moves to an owned heap array
// when it must grow (doubling, or straight to the size asked when that is larger). ExpandableBuffer<N> starts
// over N bytes inside the object. The caller's initial storage is never freed.

#include "core/Buffer.h"
#include "core/SizedAutoArray.h"

class ExpandableBufferBase : public BufferMaster {
public:
    explicit ExpandableBufferBase(Data initial);
    ExpandableBufferBase(Data initial, unsigned size);
    ExpandableBufferBase(const ExpandableBufferBase&) = delete;
    ExpandableBufferBase& operator=(const ExpandableBufferBase&) = delete;

    // Makes the total storage at least n bytes; the filled bytes are kept.
    void ExpandTo(unsigned n);
    unsigned Capacity() const { return storage.Length(); }

protected:
    SizedAutoArray<unsigned char> owned;
    Data storage;
};

template <unsigned N>
class ExpandableBuffer : private detail::InlineBytes<N>, public ExpandableBufferBase {
public:
    ExpandableBuffer() : ExpandableBufferBase(Data(this->bytes, N)) {}
    explicit ExpandableBuffer(unsigned size) : ExpandableBufferBase(Data(this->bytes, N), size) {}
};
