#pragma once

// BufferFiller: writes a stream through a filter into an attached BufferMaster; what does not fit is dropped.
// Start empties the buffer; ReceiveEnd detaches buffer and filter.

#include "core/Buffer.h"
#include "core/DataFilter.h"
#include "core/DataReceiver.h"
#include "core/NullBufferFiller.h"

class BufferFiller : public virtual DataReceiver {
public:
    BufferFiller() = default;

    DataReceiver& operator()(BufferMaster& buffer, DataFilter& filter = DataFilter::copy_) {
        m_buffer = &buffer;
        m_filter = &filter;
        return *this;
    }

    using DataReceiver::Receive;
    void Start() override;
    void Receive(ConstData data) override;
    void ReceiveEnd() override;

private:
    BufferMaster* m_buffer = nullptr;
    DataFilter* m_filter = nullptr;
};
