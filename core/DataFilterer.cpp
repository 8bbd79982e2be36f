/*
 * Drives a filter in front of another receiver; both must be set before Start.
 */
#include "core/DataFilterer.h"

DataReceiver& DataFilterer::operator()(DataReceiver& next, DataFilter& filter) {
    m_next = &next;
    m_filter = &filter;
    return *this;
}

void DataFilterer::Start() { m_next->Start(); }

void DataFilterer::Receive(ConstData data) {
    ConstBuffer cursor(data);
    // Ends only when the filter has consumed all input, so a filter must make progress when given
    // an empty piece of 1024 bytes.
    while (!cursor.AtEnd()) {
        BufferOfSize<pieceSize> piece;
        (*m_filter)(cursor, static_cast<Buffer&>(piece));
        m_next->Receive(piece.Filled());
    }
}

void DataFilterer::ReceiveEnd() {
    while (!m_filter->Flushed()) {
        BufferOfSize<pieceSize> piece;
        m_filter->Flush(piece);
        m_next->Receive(piece.Filled());
    }
    m_next->ReceiveEnd();
}
