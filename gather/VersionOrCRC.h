#pragma once

// VersionOrCRC: the key of one requested gather, a site version ("Integral"), the CRC of a many-version,
// or nothing. The empty key sorts first, then every version, then every CRC, each kind by value.

#include <cstdint>

#include "core/DebuggableException.h"
#include "text/AutoUString.h"

class InvalidVersionORCRCUsed : public DebuggableException {};

class VersionOrCRC {
public:
    VersionOrCRC() = default;
    static VersionOrCRC Version(uint32_t version) { return VersionOrCRC(version, false); }
    static VersionOrCRC ManyVersionCRC(uint32_t crc) { return VersionOrCRC(crc, true); }

    bool IsPresent() const { return m_present; }
    // InvalidVersionORCRCUsed for the empty key.
    uint32_t Value() const;
    bool IsCRC() const;
    // "(no expected version)", or "(CRC: 7)" / "(Integral: 7)".
    AutoUString<UTF8> GetString() const;

    friend bool operator<(const VersionOrCRC& a, const VersionOrCRC& b);
    friend bool operator==(const VersionOrCRC& a, const VersionOrCRC& b);

private:
    VersionOrCRC(uint32_t value, bool isCRC) : m_value(value), m_isCRC(isCRC), m_present(true) {}

    uint32_t m_value = 0;
    bool m_isCRC = false;
    bool m_present = false;
};

inline bool operator!=(const VersionOrCRC& a, const VersionOrCRC& b) { return !(a == b); }
