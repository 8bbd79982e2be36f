#pragma once

// RawResponseFraming: watches the bytes of an answer written raw (a CGI-style plug-in writing its own head
// and body through a ClientWriter) to learn whether the answer was whole and delimited by its own length.
// Only then may the connection carry the client's next request; an answer without a "Content-Length", with
// more or fewer body bytes than it declared, or one that announces "Connection: close" ends with the
// connection.

#include <cstdint>
#include <string>

#include "core/ConstData.h"

class RawResponseFraming {
public:
    static constexpr std::size_t cMaxHeadSize = 65536;

    void Observe(ConstData bytes);

    bool Seen() const { return m_seen; }
    // An HTTP/1.1 head with one valid length, no "Connection: close", and exactly that many body bytes.
    bool Complete() const;

private:
    void ParseHead();

    std::string m_head;
    bool m_seen = false;
    bool m_headDone = false;
    bool m_framed = false;
    uint64_t m_declared = 0;
    uint64_t m_body = 0;
};
