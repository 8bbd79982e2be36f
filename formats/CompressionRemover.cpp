/*
 * Holds back the first 12 bytes, and the output's Start with them, until the header shows which
 * way the stream goes.
 */
#include "formats/CompressionRemover.h"

void CompressionRemover::Start()
{
    m_header.Clear();
    m_out = m_target;
}

void CompressionRemover::Receive(ConstData data)
{
    if (!m_header.Full()) {
        // Copies what still fits into the header, which may take several calls; rest is the part
        // after it.
        const ConstData rest = ConstData(data) >> Data(m_header.position, m_header.end);
        const unsigned taken = data.Length() - rest.Length();
        m_header.Advance(taken);
        if (!m_header.Full())
            return;
        if (StreamIsCompressed()) {
            m_inflater.emplace();
            m_out = &(*m_inflater)(*m_target);
            m_out->Start();
        } else {
            m_out->Start();
            m_out->Receive(m_header.Filled());
        }
        data = rest;
    }
    if (!data.IsEmpty())
        m_out->Receive(data);
}

void CompressionRemover::ReceiveEnd()
{
    // The output has not been started yet, so even an empty stream gets its Start here.
    if (!m_header.Full()) {
        m_out->Start();
        if (m_header.FilledLength())
            m_out->Receive(m_header.Filled());
    }
    m_out->ReceiveEnd();
}
