#include "crypto/ChecksumReceiver.h"

namespace {

constexpr std::array<uint32_t, 256> MakeTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i << 24;
        for (int step = 0; step < 8; ++step)
            value = (value & 0x80000000u) ? (value << 1) ^ 0x04C11DB7u : value << 1;
        table[i] = value;
    }
    return table;
}

// Constant-initialised: ready before any code runs and never changed.
constexpr std::array<uint32_t, 256> kTable = MakeTable();

// Slicing by eight: entry [k][i] is the register change of byte i followed by k zero bytes, so that eight
// bytes take eight independent look-ups instead of a chain of eight (whole sites pass through here).
using SliceTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr SliceTables MakeSlices()
{
    SliceTables slices{};
    slices[0] = MakeTable();
    for (unsigned k = 1; k < 8; ++k)
        for (uint32_t i = 0; i < 256; ++i)
            slices[k][i] = (slices[k - 1][i] << 8) ^ slices[0][slices[k - 1][i] >> 24];
    return slices;
}

constexpr SliceTables kSlices = MakeSlices();

} // namespace

const std::array<uint32_t, 256>& ChecksumReceiver::Table()
{
    return kTable;
}

void ChecksumReceiver::Receive(ConstData data)
{
    const unsigned char* p = data.begin();
    const unsigned char* const end = data.end();
    uint32_t reg = m_register;
    while (end - p >= 8) {
        const uint32_t high = reg ^ (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]));
        reg = kSlices[7][high >> 24] ^ kSlices[6][(high >> 16) & 0xFFu] ^ kSlices[5][(high >> 8) & 0xFFu] ^
              kSlices[4][high & 0xFFu] ^ kSlices[3][p[4]] ^ kSlices[2][p[5]] ^ kSlices[1][p[6]] ^ kSlices[0][p[7]];
        p += 8;
    }
    for (; p != end; ++p)
        reg = (reg << 8) ^ kTable[((reg >> 24) ^ *p) & 0xFFu];
    m_register = reg;
}
