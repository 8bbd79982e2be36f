#pragma once
// The CRC-32 receiver used wherever a non-cryptographic checksum is wanted: CRC-32/BZIP2 (polynomial
// 0x04C11DB7 most significant bit first, register starting at 0xFFFFFFFF, the checksum its complement).

#include "core/DataReceiver.h"

#include <array>
#include <cstdint>

class ChecksumReceiver : public DataReceiver {
public:
    using DataReceiver::Receive;

    ChecksumReceiver() = default;
    void Start() override { m_register = 0xFFFFFFFFu; }
    void Receive(ConstData data) override;
    void ReceiveEnd() override {}

    uint32_t Checksum() const { return ~m_register; }

    // Entry i: i << 24 through eight steps of shift-left-by-one, XOR the polynomial when a 1 fell out.
    static const std::array<uint32_t, 256>& Table();

private:
    uint32_t m_register = 0xFFFFFFFFu;
};
