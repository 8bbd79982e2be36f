#include "core/BufferFiller.h"

void BufferFiller::Start() {
    if (m_buffer) m_buffer->Clear();
}

void BufferFiller::Receive(ConstData data) {
    if (!m_buffer || !m_filter) throw NullBufferFiller();
    (*m_filter)(data, static_cast<Buffer&>(*m_buffer));
}

void BufferFiller::ReceiveEnd() {
    m_buffer = nullptr;
    m_filter = nullptr;
}
