/*
 * Splits a text into host and optional port, the host ending at its closing bracket or else at the
 * first colon, and checks each part by its own rule.
 */
#include "http/server/HostAuthority.h"

#include <arpa/inet.h>

#include <string>

namespace {

bool IsHostNameByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

bool IsPort(const std::string& text)
{
    // At most five digits keep value within 99999, so it cannot overflow: "00080" passes, "65536"
    // fails the last test.
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535;
}

}  // namespace

bool IsHostAuthority(const UStringRef<UTF8>& text)
{
    const std::string authority(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
    std::string host;
    std::size_t afterHost;
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        host = authority.substr(1, close - 1);
        in6_addr address;
        // inet_pton reads up to a NUL, so bytes hidden behind one would go unchecked.
        if (host.empty() || host.find('\0') != std::string::npos ||
            ::inet_pton(AF_INET6, host.c_str(), &address) != 1)
            return false;
        afterHost = close + 1;
    } else {
        afterHost = authority.find(':');
        host = authority.substr(0, afterHost);
        if (host.empty()) return false;
        for (const char c : host)
            if (!IsHostNameByte(static_cast<unsigned char>(c))) return false;
    }
    // With no colon afterHost is npos, which also ends here; "a:" goes on and fails on its empty
    // port.
    if (afterHost >= authority.size()) return true;
    return authority[afterHost] == ':' && IsPort(authority.substr(afterHost + 1));
}
