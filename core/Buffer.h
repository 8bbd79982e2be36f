#pragma once

// Buffer: a write window whose position advances as bytes are put in. ConstBuffer: a read cursor whose
// position advances as bytes are taken. BufferMaster / ConstBufferMaster also remember where the storage
// begins, so the filled (read) part can be looked at again. Nothing here allocates.

#include <cstddef>

#include "core/ConstData.h"
#include "core/DataOverflow.h"

class Buffer {
public:
    unsigned char* position = nullptr;
    unsigned char* end = nullptr;

    constexpr Buffer() = default;
    constexpr Buffer(unsigned char* p, unsigned char* e) : position(p), end(e) {}
    explicit Buffer(Data d) : position(d.m_begin), end(d.m_end) {}

    unsigned FreeSpace() const { return end > position ? static_cast<unsigned>(end - position) : 0u; }
    bool Full() const { return FreeSpace() == 0; }
    Data Free() const { return Data(position, end); }

    void Put(unsigned char byte) {
        if (Full()) throw DataOverflow();
        *position++ = byte;
    }
    // Advances the position by n bytes that the caller wrote into Free() itself (n <= FreeSpace()).
    void Advance(unsigned n) { position += n; }
};

class ConstBuffer {
public:
    const unsigned char* position = nullptr;
    const unsigned char* end = nullptr;

    constexpr ConstBuffer() = default;
    constexpr ConstBuffer(const unsigned char* p, const unsigned char* e) : position(p), end(e) {}
    explicit ConstBuffer(ConstData d) : position(d.m_begin), end(d.m_end) {}

    unsigned Left() const { return end > position ? static_cast<unsigned>(end - position) : 0u; }
    bool AtEnd() const { return Left() == 0; }
    ConstData Rest() const { return ConstData(position, end); }

    // Requires a byte to be left.
    unsigned char Get() { return *position++; }
    void Skip(unsigned n) { position += n; }
};

// Copy as many bytes as both allow from the cursor into the buffer and advance both. Never throws.
Buffer& operator<<(Buffer& out, ConstBuffer& in);
ConstBuffer& operator>>(ConstBuffer& in, Buffer& out);
// Appends as many bytes of data as fit; the rest is dropped.
Buffer& operator<<(Buffer& out, ConstData data);

class BufferMaster : public Buffer {
public:
    unsigned char* start = nullptr;

    constexpr BufferMaster() = default;
    explicit BufferMaster(Data storage) : Buffer(storage), start(storage.m_begin) {}

    ConstData Filled() const { return ConstData(start, position); }
    unsigned FilledLength() const { return position > start ? static_cast<unsigned>(position - start) : 0u; }
    void Clear() { position = start; }
    // Removes the first n bytes of the filled part (n never exceeds the filled count).
    void ShiftOut(unsigned n);

protected:
    BufferMaster(const BufferMaster&) = default;
    BufferMaster& operator=(const BufferMaster&) = default;
};

class ConstBufferMaster : public ConstBuffer {
public:
    const unsigned char* start = nullptr;

    constexpr ConstBufferMaster() = default;
    explicit ConstBufferMaster(ConstData d) : ConstBuffer(d), start(d.m_begin) {}

    ConstData Whole() const { return ConstData(start, end); }
    ConstData Consumed() const { return ConstData(start, position); }
};

namespace detail {
template <unsigned N>
struct InlineBytes {
    unsigned char bytes[N];
};
}  // namespace detail

// A BufferMaster over N bytes inside the object. Copies copy the filled part into their own storage.
template <unsigned N>
class BufferOfSize : private detail::InlineBytes<N>, public BufferMaster {
public:
    BufferOfSize() : BufferMaster(Data(this->bytes, N)) {}
    BufferOfSize(const BufferOfSize& other) : BufferOfSize() { CopyFilled(other); }
    BufferOfSize& operator=(const BufferOfSize& other) {
        if (this != &other) {
            Clear();
            CopyFilled(other);
        }
        return *this;
    }

    static constexpr unsigned Size() { return N; }

private:
    void CopyFilled(const BufferOfSize& other) { *this << other.Filled(); }
};
