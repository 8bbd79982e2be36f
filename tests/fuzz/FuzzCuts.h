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

#include "core/DataReader.h"

namespace fuzz {

// A pull stream over the payload that hands out at most one piece per read, so a reader that pulls sees
// the same cuts as a receiver that is pushed to.
class CutReader : public DataReader {
public:
    using DataReader::operator>>;
    explicit CutReader(CutInput input) : m_input(input), m_start(input) {}
    void Reset() override
    {
        m_input = m_start;
        m_at = 0;
        m_left = 0;
    }
    bool Finished() const override { return m_at == m_input.size; }
    DataReader& operator>>(Buffer& out) override
    {
        if (m_left == 0 && m_at < m_input.size)
            m_left = NextLength();
        const size_t count = std::min<size_t>({m_left, out.FreeSpace(), m_input.size - m_at});
        out << ConstData(m_input.payload + m_at, m_input.payload + m_at + count);
        m_at += count;
        m_left -= count;
        return *this;
    }

private:
    size_t NextLength()
    {
        if (m_input.longest == 0)
            return m_input.size - m_at;
        m_input.state ^= m_input.state << 13;
        m_input.state ^= m_input.state >> 17;
        m_input.state ^= m_input.state << 5;
        return 1 + m_input.state % m_input.longest;
    }

    CutInput m_input;
    CutInput m_start;
    size_t m_at = 0;
    size_t m_left = 0;
};

} // namespace fuzz
