#include "core/ReadASN1.h"

#include <atomic>

#include "core/CheckedArithmetic.h"

namespace {

std::atomic<ASN1DecodeFailureThrower> g_thrower{nullptr};

// Content is read and the storage grown by at most this much at a time.
constexpr uint32_t kContentStep = 64 * 1024;

[[noreturn]] void refuse() {
    if (ASN1DecodeFailureThrower thrower = g_thrower.load()) thrower();
    throw ASN1ElementRefused();
}

unsigned char readByte(DataReader& reader) {
    unsigned char byte = 0;
    reader >> Data(&byte, 1);
    return byte;
}

// Reads the length octets, handing each one to keep (when given), and returns the length.
template <class Keep>
uint32_t readLength(DataReader& reader, Keep keep) {
    const unsigned char first = readByte(reader);
    keep(first);
    if (first == 0x80) refuse();
    if (first < 0x80) return first;
    const unsigned count = first & 0x7Fu;
    if (count > 4) refuse();
    uint32_t length = 0;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned char byte = readByte(reader);
        keep(byte);
        length = (length << 8) | byte;
    }
    return length;
}

}  // namespace

void SetASN1DecodeFailureThrower(ASN1DecodeFailureThrower thrower) { g_thrower.store(thrower); }

void ReadASN1(DataReader& reader, ExpandableBuffer<512>& buffer) {
    auto keep = [&buffer](unsigned char byte) { buffer.Put(byte); };

    unsigned char byte = readByte(reader);
    keep(byte);
    if ((byte & 0x1Fu) == 0x1Fu) {
        do {
            byte = readByte(reader);
            keep(byte);
        } while (byte & 0x80u);
    }

    uint32_t remaining = readLength(reader, keep);
    if (!CanAdd(buffer.FilledLength(), remaining)) refuse();

    while (remaining > 0) {
        const uint32_t step = remaining < kContentStep ? remaining : kContentStep;
        buffer.ExpandTo(buffer.FilledLength() + step);
        reader >> Data(buffer.position, step);
        buffer.Advance(step);
        remaining -= step;
    }
}

uint32_t ReadASN1Length(DataReader& reader) {
    return readLength(reader, [](unsigned char) {});
}
