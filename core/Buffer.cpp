#include "core/Buffer.h"

#include <algorithm>
#include <cstring>

Buffer& operator<<(Buffer& out, ConstBuffer& in) {
    const unsigned n = std::min(out.FreeSpace(), in.Left());
    if (n) {
        std::memmove(out.position, in.position, n);
        out.position += n;
        in.position += n;
    }
    return out;
}

ConstBuffer& operator>>(ConstBuffer& in, Buffer& out) {
    out << in;
    return in;
}

Buffer& operator<<(Buffer& out, ConstData data) {
    ConstBuffer in(data);
    return out << in;
}

void BufferMaster::ShiftOut(unsigned n) {
    if (n == 0) return;
    const unsigned filled = FilledLength();
    if (n > filled) n = filled;
    std::memmove(start, start + n, filled - n);
    position -= n;
}
