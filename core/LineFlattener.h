#pragma once

// LineFlattener: writes lines into a DataReceiver with a chosen separator in place of every line break.

#include "core/ConstData.h"
#include "core/DataReceiver.h"
#include "core/LineReceiver.h"

class LineFlattener : public virtual LineReceiver {
public:
    static const ConstData cr;
    static const ConstData lf;
    static const ConstData crlf;
    static const ConstData space;
    static const ConstData nothing;

    LineFlattener() = default;
    LineFlattener(ConstData separator, DataReceiver& target) : m_separator(separator), m_target(&target) {}

    LineReceiver& operator()(ConstData separator, DataReceiver& target) {
        m_separator = separator;
        m_target = &target;
        return *this;
    }

    void Start(uint64_t position) override;
    void Receive(ConstData text) override;
    void ReceiveLineBreak(Range<uint64_t> lineBreak) override;
    // Ends the target's stream and detaches it.
    void ReceiveEnd(uint64_t position) override;

private:
    ConstData m_separator;
    DataReceiver* m_target = nullptr;
};
