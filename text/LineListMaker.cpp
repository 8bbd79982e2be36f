#include "text/LineListMaker.h"

void LineListMaker::Start(uint64_t) {
    m_lines->clear();
    m_current = AutoUString<UTF8>();
}

void LineListMaker::Receive(ConstData text) { Receive(UStringRef<UTF8>(text.begin(), text.end(), UTF8())); }

void LineListMaker::Receive(const UStringRef<UTF8>& text) { m_current += text; }

void LineListMaker::EndLine() {
    m_lines->emplace_back(m_current.Ref());
    m_current = AutoUString<UTF8>();
}

void LineListMaker::ReceiveLineBreak(Range<uint64_t>) { EndLine(); }

void LineListMaker::ReceiveEnd(uint64_t) { EndLine(); }
