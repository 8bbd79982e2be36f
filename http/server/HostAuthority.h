#pragma once

// HostAuthority: the authority a request may name in "Host": a host name, an IPv4 address or an IPv6
// address in brackets, with an optional decimal port (at most 65535). Host names are narrower than a URI's
// reg-name: letters, digits, "-", ".", "_" and "~", without percent-encoding or sub-delimiters, which no DNS
// name carries and which are the bytes that end a quoted attribute or a script string where a page or a
// redirect shows the host. Nothing else in "Host" gets past the head's reading.

#include "http/server/HTTPRequestError.h"
#include "text/UStringRef.h"

bool IsHostAuthority(const UStringRef<UTF8>& text);

// A "Host" that is not such an authority (or none where one is needed): a bad request.
class InvalidHostAuthority : public HTTPRequestError {
public:
    InvalidHostAuthority() : HTTPRequestError(400) {}
};
