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

} // namespace

const std::array<uint32_t, 256>& ChecksumReceiver::Table()
{
    return kTable;
}

void ChecksumReceiver::Receive(ConstData data)
{
    for (unsigned char byte : data)
        m_register = (m_register << 8) ^ kTable[((m_register >> 24) ^ byte) & 0xFFu];
}
