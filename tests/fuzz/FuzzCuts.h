#pragma once
// How a fuzz input is cut for a streaming reader: the first byte is the longest piece (0: the whole payload
// in one piece), the second seeds the piece lengths, the rest is the payload. So the fuzzer chooses the cuts
// along with the bytes, and a reader whose result depends on the cuts shows up as a fault.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace fuzz {

struct CutInput {
    const uint8_t* payload;
    size_t size;
    unsigned longest; // 0: no cuts
    uint32_t state;
};

inline CutInput Cut(const uint8_t* data, size_t size)
{
    if (size < 2)
        return CutInput{data + size, 0, 0, 1};
    return CutInput{data + 2, size - 2, data[0], 0x9E3779B9u ^ data[1]};
}

// Calls piece(begin, length) for consecutive pieces covering the payload.
template <class Piece>
void ForEachPiece(CutInput input, Piece piece)
{
    size_t at = 0;
    while (at < input.size) {
        size_t length = input.size - at;
        if (input.longest != 0) {
            input.state ^= input.state << 13;
            input.state ^= input.state >> 17;
            input.state ^= input.state << 5;
            length = std::min<size_t>(length, 1 + input.state % input.longest);
        }
        piece(input.payload + at, length);
        at += length;
    }
}

} // namespace fuzz
