#pragma once

// Reads the arrival-time back channel a dynamically paced peer sends on the response's connection: a version
// byte 0, then 8-byte records (count, then the low 32 bits of the arrival time, both big-endian), each
// covering the body bytes after the previous one. Records may arrive split at any byte. Any other version
// makes the whole stream ignored.

#include <cstdint>

#include "core/DataReceiver.h"
#include "http/client/ArrivalTimeWriter.h"

class ArrivalTimeMaker : public DataReceiver {
public:
    explicit ArrivalTimeMaker(ArrivalTimeReceiver* receiver = nullptr) : m_receiver(receiver) {}
    void SetReceiver(ArrivalTimeReceiver* receiver) { m_receiver = receiver; }

    void Start() override;
    void Receive(ConstData data) override;
    void ReceiveEnd() override;

private:
    void Parse(const unsigned char* record);

    ArrivalTimeReceiver* m_receiver;
    uint64_t m_offset = 0;
    uint32_t m_lastTime = 0;
    uint32_t m_wrapCount = 0;
    unsigned char m_partial[8] = {};
    unsigned m_partialSize = 0;
    bool m_versionSeen = false;
    unsigned char m_version = 0;
};
