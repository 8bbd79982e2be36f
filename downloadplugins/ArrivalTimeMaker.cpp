/*
 * Turns a byte stream cut at arbitrary points into arrival reports for the receiver. Receive takes
 * the version byte, reassembles split records in m_partial and hands whole ones to Parse, which
 * advances the running body offset. Offset, last time and wrap count carry over between records,
 * so Start must precede each new stream.
 */
#include "downloadplugins/ArrivalTimeMaker.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t BigEndian32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

}  // namespace

void ArrivalTimeMaker::Start()
{
    m_versionSeen = false;
    m_version = 0;
    m_offset = 0;
    m_lastTime = 0;
    m_wrapCount = 0;
    m_partialSize = 0;
    if (m_receiver != nullptr) m_receiver->Start();
}

void ArrivalTimeMaker::Receive(ConstData data)
{
    const unsigned char* p = data.m_begin;
    const unsigned char* const end = data.m_end;
    if (!m_versionSeen) {
        if (p == end) return;
        m_version = *p++;
        m_versionSeen = true;
    }
    if (m_version != 0) return;
    if (m_partialSize != 0) {
        const size_t take = std::min<size_t>(8 - m_partialSize, size_t(end - p));
        std::memcpy(m_partial + m_partialSize, p, take);
        m_partialSize += static_cast<unsigned>(take);
        p += take;
        if (m_partialSize < 8) return;
        Parse(m_partial);
        m_partialSize = 0;
    }
    for (; end - p >= 8; p += 8) Parse(p);
    // Fewer than 8 bytes are left here, so they fit m_partial and wait for the next call.
    std::memcpy(m_partial, p, size_t(end - p));
    m_partialSize = static_cast<unsigned>(end - p);
}

void ArrivalTimeMaker::Parse(const unsigned char* record)
{
    const uint32_t count = BigEndian32(record);
    const uint32_t time = BigEndian32(record + 4);
    // A time below the previous one means the low 32 bits wrapped: 0xFFFFFFF0 followed by 0x10
    // gives arrival 0x100000010.
    if (time < m_lastTime) ++m_wrapCount;
    m_lastTime = time;
    const TimeInterval arrival(static_cast<int64_t>((uint64_t(m_wrapCount) << 32) | time));
    if (m_receiver != nullptr) m_receiver->ReceiveArrivalTime(m_offset, count, arrival);
    // A peer that over-reports must not wrap the offset back into the body.
    m_offset = count > UINT64_MAX - m_offset ? UINT64_MAX : m_offset + count;
}

void ArrivalTimeMaker::ReceiveEnd()
{
    if (m_receiver != nullptr) m_receiver->ReceiveEnd();
}
