#pragma once

// WinVersion: the version that clients and relays state in their requests, as in "10.0.7.0": up to four
// parts, each below 65536, with a count of how many were given. Read strictly with "." or "," between the
// parts, written with ".", and compared over the parts that both versions state.

#include <cstdint>
#include <string>

#include "core/ConstData.h"
#include "core/NullOr.h"
#include "text/AutoUString.h"
#include "text/UStringRef.h"

class WinVersion {
public:
    // 0.0.0.0 with count 4, the value of an empty or invalid text.
    WinVersion() : WinVersion(0, 0, 0, 0, 4) {}
    // Stored as given; the system's fixed thresholds are built this way with count 4.
    WinVersion(uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t count)
        : m_parts{p0, p1, p2, p3}, m_count(count) {}

    uint32_t Part(unsigned i) const { return i < 4 ? m_parts[i] : 0; }
    uint32_t Count() const { return m_count; }

    // The first count parts in decimal joined by "."; count 0 gives the empty text.
    std::string AsString() const;
    AutoUString<UTF8> AsUString() const;

    // Parts from the count up to the fourth become 0 and the count 4.
    void ConvertToFullyQualifiedVersion();

private:
    uint32_t m_parts[4];
    uint32_t m_count;
};

WinVersion ValidWinVersionFromString(const char* text, uint32_t length, bool& valid);
WinVersion ValidWinVersionFromString(ConstData text, bool& valid);
WinVersion ValidWinVersionFromString(const UStringRef<UTF8>& text, bool& valid);
// 0.0.0.0 with count 4 for an invalid text.
WinVersion WinVersionFromString(const char* text, uint32_t length);
WinVersion WinVersionFromString(ConstData text);
WinVersion WinVersionFromString(const UStringRef<UTF8>& text);
NullOr<WinVersion> NullOrWinVersionFromString(ConstData text);

// Over the first n parts, n the smaller count: equal when those parts are; <= at the first smaller part.
bool operator==(const WinVersion& a, const WinVersion& b);
bool operator<=(const WinVersion& a, const WinVersion& b);
inline bool operator!=(const WinVersion& a, const WinVersion& b) { return !(a == b); }
inline bool operator>=(const WinVersion& a, const WinVersion& b) { return b <= a; }
inline bool operator>(const WinVersion& a, const WinVersion& b) { return !(a <= b); }
inline bool operator<(const WinVersion& a, const WinVersion& b) { return !(b <= a); }
