#pragma once

// HTTPCookie: one HTTP cookie with its attributes, and the functions that write cookies into "Set-Cookie"
// and "Cookie" header fields and read them back (through HTTPCookieReceiver).

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "text/time/Instant.h"
#include "text/time/TimeObject.h"

class HTTPHeaders;

class HTTPCookie {
public:
    static constexpr uint64_t cNotSet = std::numeric_limits<uint64_t>::max();

    HTTPCookie() = default;
    explicit HTTPCookie(std::string name) : name(std::move(name)) {}

    HTTPCookie& Name(std::string v) { name = std::move(v); return *this; }
    HTTPCookie& Value(std::string v) { value = std::move(v); return *this; }
    HTTPCookie& Path(std::string v) { path = std::move(v); return *this; }
    HTTPCookie& Domain(std::string v) { domain = std::move(v); return *this; }
    HTTPCookie& Comment(std::string v) { comment = std::move(v); return *this; }
    HTTPCookie& SameSite(std::string v) { sameSite = std::move(v); return *this; }
    HTTPCookie& Version(uint64_t v) { version = v; return *this; }
    HTTPCookie& MaxAge(uint64_t v) { maxAge = v; return *this; }
    HTTPCookie& Expires(const TimeObject& v) { expires = v; return *this; }
    HTTPCookie& Secure(bool v) { secure = v; return *this; }
    HTTPCookie& HTTPOnly(bool v) { httpOnly = v; return *this; }

    // UTF-8 texts.
    std::string name;
    std::string value;
    std::string path;
    std::string domain;
    std::string comment;
    std::string sameSite;
    uint64_t version = cNotSet;
    uint64_t maxAge = cNotSet;  // seconds
    TimeObject expires;         // as read; never written
    bool secure = false;
    bool httpOnly = false;
};

// The Set-Cookie text: {n}="{v}"; (or {n}=; without a value), then Path, Domain, Comment, Secure, HttpOnly,
// Version, SameSite and, with a Max-Age, Max-Age and an Expires that many seconds after now, each ended by
// ";" with no blank anywhere. Empty for a cookie without a name.
std::string SetCookieText(const HTTPCookie& cookie, Instant now = Instant::Now());
// Adds that text as one "Set-Cookie" field; nothing for a cookie without a name.
void AddSetCookieHeader(HTTPHeaders& headers, const HTTPCookie& cookie, Instant now = Instant::Now());
// One "Cookie" field of "{n}={v};" for each cookie, joined with nothing between (empty for an empty list).
void AddCookieHeader(HTTPHeaders& headers, const std::vector<HTTPCookie>& cookies);
void AddCookieHeader(HTTPHeaders& headers, const HTTPCookie& cookie);

// The cookies of the first "Cookie" field: always at least one (the last read, empty when there is none).
// InvalidMIMEData for a byte the field lexer refuses.
std::vector<HTTPCookie> GetHTTPCookies(const HTTPHeaders& headers);
// One cookie for each "Set-Cookie" field.
std::vector<HTTPCookie> GetHTTPSetCookies(const HTTPHeaders& headers);
