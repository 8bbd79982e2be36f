#pragma once
// The date HTTP heads carry, in UTC, and the current second's kept for the whole process. The server loop
// refreshes it on every pass (at least one a second), so answers find it made; a reader on any thread that
// finds it behind the clock (before the first refresh, or when the second turned since the last pass) makes the
// text of its own second and keeps it for the others. Either way a reader gets the date of the second it read.
//
// One formatter for all of them, TimeToText in GMT: "Tue, 15 Dec 2026 09:15:11 +0000" (the answers of the
// writing pool, Last-Modified); the CGI-style answers end " GMT" instead, and the mail form has no day name.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>

#include "text/time/Instant.h"

class HTTPDate {
public:
    // The current second's date; from the kept text when it is of this second.
    static HTTPDate Now();
    // The date of an instant (its fraction of a second dropped), made afresh. Throws DataOverflow past 9999.
    static HTTPDate Of(Instant instant);
    // Keeps the current second's date made, for the readers of the second.
    static void Refresh();

    // Whole seconds since 1970.
    int64_t Second() const { return m_second; }
    // "Tue, 15 Dec 2026 09:15:11 +0000"
    std::string_view Text() const { return std::string_view(m_text, m_size); }
    // "Tue, 15 Dec 2026 09:15:11 GMT"
    std::string_view GMTText() const { return std::string_view(m_gmt, m_size - 2); }
    // "15 Dec 2026 09:15:11 +0000"
    std::string_view MailText() const { return std::string_view(m_text + 5, m_size - 5); }

private:
    HTTPDate() = default;

    int64_t m_second = 0;
    uint32_t m_size = 0;
    char m_text[32] = {};
    char m_gmt[32] = {};
};
