/*
 * Parses a pushed stream of difference commands and applies them to a reference file. The parser's
 * state lives in members, so a command may be split anywhere between Receive calls. Outstanding
 * new data is served first, then count bytes, and only with neither pending is a byte read as a
 * command.
 */
#include "site/Difference.h"

#include <memory>

#include "site/ReadExactly.h"

void DifferenceMaker::Start()
{
    m_countBytesExpected = 0;
    m_newDataExpected = 0;
    m_receiver->Start();
}

void DifferenceMaker::Receive(ConstData data)
{
    ConstBuffer in(data);
    while (!in.AtEnd()) {
        if (m_newDataExpected != 0) {
            const unsigned n = in.Left() < m_newDataExpected ? in.Left() : m_newDataExpected;
            m_receiver->AddNewData(ConstData(in.position, n));
            in.Skip(n);
            m_newDataExpected -= n;
        } else if (m_countBytesExpected != 0) {
            // Little-endian: the bytes 0x12 0x2C 0x01 mean add with two count bytes, giving 0x2C +
            // 0x0100 = 300 new bytes to follow.
            m_count |= uint32_t(in.Get()) << m_bitPosition;
            m_bitPosition += 8;
            if (--m_countBytesExpected == 0)
                Execute();
        } else {
            const unsigned char command = in.Get();
            m_operation = command & 0xF0;
            m_countBytesExpected = command & 0x0F;
            m_count = 0;
            m_bitPosition = 0;
            // At most four count bytes keeps the shift at 24 or below, within the 32-bit count.
            if (m_countBytesExpected == 0 || m_countBytesExpected > 4)
                throw IllFormedDifferenceData();
        }
    }
}

void DifferenceMaker::Execute()
{
    switch (m_operation) {
    case addOperation:
        m_newDataExpected = m_count;
        break;
    case skipOperation:
        m_receiver->SkipReferenceData(m_count);
        break;
    case copyOperation:
        m_receiver->CopyReferenceData(m_count);
        break;
    default:
        throw IllFormedDifferenceData();
    }
}

void DifferenceMaker::ReceiveEnd()
{
    if (m_countBytesExpected != 0 || m_newDataExpected != 0)
        throw IllFormedDifferenceData();
    m_receiver->ReceiveEnd();
}

void DifferenceExpander::SkipReferenceData(uint32_t count) { m_reference.SetPosition(m_reference.Position() + count); }

void DifferenceExpander::CopyReferenceData(uint32_t count)
{
    // Copies through a bounded buffer: a count of 70000 goes out as 32768, 32768 and 4464 bytes.
    auto piece = std::make_unique<unsigned char[]>(copyPiece);
    while (count != 0) {
        const unsigned n = count < copyPiece ? count : copyPiece;
        ReadExactly(m_reference, Data(piece.get(), n));
        m_output.Receive(ConstData(piece.get(), n));
        count -= n;
    }
}
