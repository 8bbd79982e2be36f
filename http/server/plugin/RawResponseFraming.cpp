#include "http/server/plugin/RawResponseFraming.h"

#include <algorithm>
#include <cstring>

#include "http/server/HTTPText.h"

namespace {

std::string Trimmed(const std::string& text)
{
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return std::string();
    const std::size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

bool HasCloseToken(const std::string& value)
{
    std::size_t at = 0;
    for (;;) {
        const std::size_t comma = value.find(',', at);
        const std::string token = Trimmed(value.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (HTTPText::EqualIgnoringCase(token, "close")) return true;
        if (comma == std::string::npos) return false;
        at = comma + 1;
    }
}

}  // namespace

void RawResponseFraming::Observe(ConstData bytes)
{
    if (bytes.Length() == 0) return;
    m_seen = true;
    if (m_headDone) {
        m_body += bytes.Length();
        return;
    }
    // The head's end may straddle two writes: look again from a little before the new bytes.
    const std::size_t before = m_head.size();
    const std::size_t from = before < 3 ? 0 : before - 3;
    m_head.append(bytes.Chars(), std::min<std::size_t>(bytes.Length(), cMaxHeadSize - before));
    const std::size_t end = m_head.find("\r\n\r\n", from);
    if (end == std::string::npos) {
        if (m_head.size() >= cMaxHeadSize) {
            // Too long to be a head we understand: the answer counts as unframed.
            m_headDone = true;
            m_framed = false;
            m_head.clear();
            m_head.shrink_to_fit();
        }
        return;
    }
    // The bytes of this write past the head's blank line are body.
    m_body = bytes.Length() - (end + 4 - before);
    m_head.resize(end + 2);
    m_headDone = true;
    ParseHead();
    m_head.clear();
    m_head.shrink_to_fit();
}

void RawResponseFraming::ParseHead()
{
    m_framed = false;
    // Only an HTTP/1.1 answer keeps a connection without saying so.
    if (m_head.compare(0, 9, "HTTP/1.1 ") != 0) return;
    if (m_head.size() < 12 || !std::all_of(m_head.begin() + 9, m_head.begin() + 12, [](char c) { return c >= '0' && c <= '9'; }))
        return;
    if (m_head[9] == '1') return;  // an interim answer: what follows is another head
    bool haveLength = false;
    std::size_t at = m_head.find("\r\n") + 2;
    while (at < m_head.size()) {
        const std::size_t lineEnd = m_head.find("\r\n", at);
        const std::string line = m_head.substr(at, lineEnd - at);
        at = lineEnd + 2;
        // A folded line cannot be told apart reliably from the field it continues.
        if (line.empty() || line[0] == ' ' || line[0] == '\t') return;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) return;
        const std::string name = line.substr(0, colon);
        const std::string value = Trimmed(line.substr(colon + 1));
        if (HTTPText::EqualIgnoringCase(name, "Content-Length")) {
            if (value.empty() || value.size() > 19 ||
                !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return;
            const uint64_t length = std::stoull(value);
            if (haveLength && length != m_declared) return;
            haveLength = true;
            m_declared = length;
        } else if (HTTPText::EqualIgnoringCase(name, "Transfer-Encoding")) {
            return;
        } else if (HTTPText::EqualIgnoringCase(name, "Connection") && HasCloseToken(value)) {
            return;
        }
    }
    m_framed = haveLength;
}

bool RawResponseFraming::Complete() const
{
    return m_headDone && m_framed && m_body == m_declared;
}
