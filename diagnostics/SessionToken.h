#pragma once

// SessionToken: a random text of the diagnostics login (a login nonce or a session value) with the moment it
// was made on the process's elapsed-time clock. Tokens are equal when their texts are; age does not count.

#include <cstdint>

#include "formats/JSONSerialize.h"
#include "text/CopiedUString.h"
#include "text/ExceptionPL.h"
#include "text/UStringRef.h"
#include "text/time/TimeInterval.h"
#include "text/time/TimeMark.h"

class InvalidSessionToken : public ExceptionPL {
public:
    InvalidSessionToken() : ExceptionPL("Invalid session token") {}
};

class SessionToken {
public:
    static constexpr uint32_t cMaxTextBytes = 128;

    // 64 random bytes in standard Base64 (88 characters), made now.
    SessionToken();
    // InvalidSessionToken for more than 128 bytes.
    explicit SessionToken(const UStringRef<UTF8>& text, TimeMark created = TimeMark::Now());

    UStringRef<UTF8> Text() const { return m_text.Ref(); }
    TimeMark Created() const { return m_created; }

    // Older than maxAge: created < now - maxAge. A token exactly maxAge old is not expired.
    bool IsExpired(TimeInterval maxAge, TimeMark now = TimeMark::Now()) const;

    friend bool operator==(const SessionToken& a, const SessionToken& b);
    friend bool operator!=(const SessionToken& a, const SessionToken& b) { return !(a == b); }

private:
    CopiedUString<UTF8> m_text;
    TimeMark m_created;
};

// The age after which the clean-up drops login nonces and sessions: 10 minutes.
inline constexpr TimeInterval cSessionTokenLifetime = TimeInterval(600000000);

// The clean-up's predicate.
struct ExpiredTokenDeleter {
    TimeMark now = TimeMark::Now();
    bool operator()(const SessionToken& token) const { return token.IsExpired(cSessionTokenLifetime, now); }
};

// The JSON form is the text alone; reading makes the token anew (the length limit applies, created = now).
void JSONSerialize(JSONWriter& writer, const SessionToken& token);
void JSONSerialize(const SharingPtr<JSONValue>& value, SessionToken& token);
