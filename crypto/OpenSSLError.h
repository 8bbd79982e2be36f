#pragma once
// OpenSSLError: the base of every exception that reports a failed libcrypto or libssl call. Its text is
// taken from the calling thread's OpenSSL error queue when it is first asked for: the reason texts of the
// queued errors joined by "; ", then " (", the class's name and ")"; with nothing queued, the class's name
// alone. The first what() empties the queue and fixes the text.
//
// Each wrapper over a library call that fails throws, right after the call, a default-constructed subclass
// named after the failing operation (declared with KIV_OPENSSL_ERROR_CLASS); subclasses add no data.

#include <string>

#include "core/DebuggableException.h"
#include "text/UStringRef.h"

class OpenSSLError : public DebuggableException {
public:
    OpenSSLError() = default;
    const char* what() const noexcept override;
    UStringRef<UTF8> uwhat() const noexcept override;

private:
    mutable std::string m_text;     // local 8-bit
    mutable std::string m_utf8Text; // the same text in UTF-8
};

// The reason text of one OpenSSL error code, or "Error reason string is null, code = {code}.\n".
std::string reasonErrorString(unsigned long code);

#define KIV_OPENSSL_ERROR_CLASS(Name)                                                                        \
    class Name : public OpenSSLError {}
