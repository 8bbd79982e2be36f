#include "core/LineMaker.h"

#include "core/BareCarriageReturn.h"

namespace {
constexpr unsigned char cr = '\r';
constexpr unsigned char lf = '\n';
}  // namespace

void LineMaker::Start() { Start(0); }

void LineMaker::Start(uint64_t position) {
    m_position = position;
    m_pending = 0;
    m_next->Start(position);
}

void LineMaker::ReportPendingBreak(uint64_t length) {
    m_next->ReceiveLineBreak(Range<uint64_t>{m_position, m_position + length});
    m_position += length;
    m_pending = 0;
}

const unsigned char* LineMaker::DeliverUpToBreak(const unsigned char* p, const unsigned char* end) {
    const unsigned char* stop = p;
    while (stop != end && *stop != cr && *stop != lf) ++stop;
    if (stop != p) {
        m_next->Receive(ConstData(p, stop));
        m_position += static_cast<uint64_t>(stop - p);
    }
    if (stop == end) return end;
    m_pending = *stop;
    return stop + 1;
}

void LineMaker::ReceiveStrict(ConstData data) {
    const unsigned char* p = data.begin();
    const unsigned char* const end = data.end();
    while (p != end) {
        if (m_pending) {
            if (*p != lf) throw BareCarriageReturn();
            ++p;
            ReportPendingBreak(2);
            continue;
        }
        p = DeliverUpToBreak(p, end);
        if (m_pending == lf) ReportPendingBreak(1);
    }
}

void LineMaker::Receive(ConstData data) {
    if (m_rule == LineBreakRule::CrLfOrLf) {
        ReceiveStrict(data);
        return;
    }
    const unsigned char* p = data.begin();
    const unsigned char* const end = data.end();
    while (p != end) {
        if (m_pending) {
            if (m_pending == cr && *p == lf) {
                ++p;
                ReportPendingBreak(2);
                continue;
            }
            ReportPendingBreak(1);
        }
        p = DeliverUpToBreak(p, end);
    }
}

void LineMaker::ReceiveEnd() {
    if (m_pending && m_rule == LineBreakRule::CrLfOrLf) throw BareCarriageReturn();
    if (m_pending) ReportPendingBreak(1);
    m_next->ReceiveEnd(m_position);
}
