#include "core/IPAddressText.h"

#include <cstring>

#include "core/Ascii.h"
#include "core/AsciiNumerals.h"

namespace {

bool IsSeparator(unsigned char c) { return c == '.' || c == ':' || c == '%'; }

}  // namespace

AddrPiece::AddrPiece(unsigned char before, ConstData text) : separatorBefore(before) {
    const unsigned char* p = text.begin();
    const unsigned char* const end = text.end();
    while (p < end && *p != 0 && !IsSeparator(*p)) {
        if (!Ascii::HexDigits().Contains(*p)) return;  // not valid; the reading ends here
        ++p;
    }
    const ConstData piece(text.begin(), p);
    length = piece.Length();
    if (p < end && *p != 0) {
        separatorAfter = *p;
        rest = ConstData(p + 1, end);
    } else {
        separatorAfter = 0;
        rest = ConstData(end, end);
    }

    const bool afterColon = before == ':';
    bool hexReadable;
    if (length == 0)
        hexReadable = afterColon && separatorAfter == ':';
    else
        hexReadable = TryReadAsciiHexNumeral(piece, hexValue) == ReadNumeralResult::success;
    if (hexReadable && hexValue < 0x10000) {
        hexGroup = (length > 0 && before == textStart && (separatorAfter == ':' || separatorAfter == '%')) ||
                   (length > 0 && afterColon && separatorAfter == 0) ||
                   (afterColon && separatorAfter == ':') || (afterColon && separatorAfter == '%');
    }

    uint32_t decimal = 0;
    if (length > 0 && TryReadAsciiDecimalNumeral(piece, decimal) == ReadNumeralResult::success && decimal < 256) {
        decimalValue = decimal;
        decimalOctet = (before == textStart && separatorAfter == '.') || (before == '.' && separatorAfter == '.') ||
                       (before == '.' && separatorAfter == '%') || (before == '.' && separatorAfter == 0) ||
                       (afterColon && separatorAfter == '.');
    }
    valid = hexGroup || decimalOctet;
}

IPAddressUnified TryTextToIPAddress(ConstData text) {
    const IPAddressUnified failed;
    if ((text.m_begin == nullptr) != (text.m_end == nullptr)) return failed;
    if (text.m_end < text.m_begin) return failed;
    // Nothing after a NUL byte counts.
    if (const void* nul = text.Length() ? std::memchr(text.begin(), 0, text.Length()) : nullptr)
        text = ConstData(text.begin(), static_cast<const unsigned char*>(nul));
    if (text.Length() == 0) return failed;
    if (text == ConstData("::")) return IPAddressUnified(true, true);

    constexpr unsigned kMaxPieces = 20;
    // The values of the pieces that count as groups, and where the "::" gap stands among them.
    uint32_t groups[9] = {};
    unsigned groupCount = 0;
    int gapGroup = -1;
    int gapPiece = -1;
    uint32_t octets[4] = {};
    unsigned octetCount = 0;
    int firstOctetPiece = -1;
    ConstData zone;
    unsigned pieceCount = 0;
    // A text that begins with "::" gives an empty piece before the gap piece; together they are one gap.
    const bool leadingGap = text.Length() >= 2 && text[0] == ':' && text[1] == ':';

    unsigned char before = text[0] == ':' ? ':' : AddrPiece::textStart;
    ConstData rest = text;
    bool previousWasGap = false;
    for (;;) {
        if (pieceCount == kMaxPieces) return failed;
        const AddrPiece piece(before, rest);
        const unsigned index = pieceCount++;
        const bool emptyAfterColon = piece.length == 0 && before == ':';
        const bool gap = piece.hexGroup && piece.length == 0 && piece.separatorAfter == ':';

        if (!piece.valid) {
            // "2001:db8::" (or "fe80::%4") ends in an empty piece after the gap's colon: the writer produces
            // such texts for addresses whose last groups are zero, so the gap closes the text.
            const bool closesGap =
                emptyAfterColon && previousWasGap && (piece.separatorAfter == 0 || piece.separatorAfter == '%');
            if (!closesGap) return failed;
            if (piece.separatorAfter == '%') zone = piece.rest;
            break;
        }
        if (gap) {
            if (gapPiece > 0) return failed;
            gapPiece = static_cast<int>(index);
        }
        if (piece.hexGroup && !(leadingGap && index == 0)) {
            if (groupCount == 8) return failed;
            if (gap) gapGroup = static_cast<int>(groupCount);
            groups[groupCount++] = piece.hexValue;
        } else if (piece.decimalOctet) {
            if (octetCount == 0) firstOctetPiece = static_cast<int>(index);
            octets[octetCount++] = piece.decimalValue;
        }
        if (piece.separatorAfter == '%') {
            zone = piece.rest;
            break;
        }
        if ((groupCount == 8 || octetCount == 4) && piece.rest.Length() > 0) {
            // Only the zone of a text that ends in "::" may follow an eighth group.
            const bool zoneAfterGap = gap && groupCount == 8 && piece.rest[0] == '%';
            if (!zoneAfterGap) return failed;
        }
        if (groupCount > 6 && octetCount > 0) return failed;
        if (piece.separatorAfter == 0) break;
        previousWasGap = gap;
        before = piece.separatorAfter;
        rest = piece.rest;
    }

    if (groupCount == 0) {
        if (octetCount != 4) return failed;
        return IPAddressUnified(static_cast<unsigned char>(octets[0]), static_cast<unsigned char>(octets[1]),
                                static_cast<unsigned char>(octets[2]), static_cast<unsigned char>(octets[3]));
    }
    if (octetCount != 0 && octetCount != 4) return failed;
    const unsigned expected = octetCount == 4 ? 6 : 8;

    uint32_t placed[8] = {};
    if (groupCount == expected) {
        for (unsigned i = 0; i < groupCount; ++i) placed[i] = groups[i];
    } else if (groupCount < expected && gapPiece > 0 && gapGroup >= 0) {
        for (int i = 0; i < gapGroup; ++i) placed[i] = groups[i];
        const unsigned after = groupCount - static_cast<unsigned>(gapGroup) - 1;
        for (unsigned i = 0; i < after; ++i) placed[expected - after + i] = groups[gapGroup + 1 + i];
    } else {
        return failed;
    }
    if (octetCount == 4 && static_cast<int>(pieceCount) - 4 != firstOctetPiece) return failed;

    local_in_addr6 bytes;
    for (unsigned i = 0; i < 8; ++i) {
        bytes.bytes[2 * i] = static_cast<unsigned char>(placed[i] >> 8);
        bytes.bytes[2 * i + 1] = static_cast<unsigned char>(placed[i]);
    }
    if (octetCount == 4)
        for (unsigned i = 0; i < 4; ++i) bytes.bytes[12 + i] = static_cast<unsigned char>(octets[i]);
    if (const void* nul = zone.Length() ? std::memchr(zone.begin(), 0, zone.Length()) : nullptr)
        zone = ConstData(zone.begin(), static_cast<const unsigned char*>(nul));
    return IPAddressUnified(bytes, zone);
}

IPAddressUnified TextToIPAddress(ConstData text) {
    const IPAddressUnified address = TryTextToIPAddress(text);
    if (!address.isSet()) throw NotAnIPAddress();
    return address;
}

namespace {

// A 60-byte text window that the longest address text (39 characters and an 11-byte zone part) fits.
class TextWindow {
public:
    void Add(ConstData text) {
        const unsigned n = text.Length();
        if (n > sizeof m_bytes - m_length) throw ConstDataCapacityExceeded();
        if (n) std::memcpy(m_bytes + m_length, text.Start(), n);
        m_length += n;
    }
    void Add(unsigned char c) { Add(ConstData(&c, 1)); }
    USAsciiStringOfCapacity<60> Text() const { return USAsciiStringOfCapacity<60>(ConstData(m_bytes, m_length)); }

private:
    unsigned char m_bytes[60];
    unsigned m_length = 0;
};

void AddDottedQuad(TextWindow& out, const unsigned char* bytes, unsigned char separator) {
    for (unsigned i = 0; i < 4; ++i) {
        if (i) out.Add(separator);
        out.Add(MakeAsciiDecimalNumeral(bytes[i], 1));
    }
}

}  // namespace

USAsciiStringOfCapacity<60> IPAddressToText(const IPAddressUnified& address, bool asIPv6,
                                            enumIPAddressToTextFormat format, unsigned char separator,
                                            bool withZone, unsigned char zoneSeparator) {
    TextWindow out;
    const unsigned char* bytes = address.Bytes();
    if (!address.isIPV6() && !asIPv6) {
        AddDottedQuad(out, bytes + 12, separator ? separator : '.');
    } else {
        if (!separator) separator = ':';
        const bool colon = separator == ':';
        const bool compress = colon && (format == IPAddressToTextCompressed || format == IPAddressToTextCompressedIPv4Tail);
        const bool tail = colon && (format == IPAddressToTextIPv4Tail || format == IPAddressToTextCompressedIPv4Tail);
        const unsigned groupCount = tail ? 6 : 8;
        const uint32_t width = format == IPAddressToTextFullGroups ? 4 : 1;

        uint32_t groups[8];
        for (unsigned i = 0; i < 8; ++i) groups[i] = (uint32_t(bytes[2 * i]) << 8) | bytes[2 * i + 1];

        // The longest run of zero groups; of equal runs the first.
        int runStart = -1;
        unsigned runLength = 0;
        if (compress) {
            for (unsigned i = 0; i < groupCount;) {
                if (groups[i] != 0) {
                    ++i;
                    continue;
                }
                unsigned j = i;
                while (j < groupCount && groups[j] == 0) ++j;
                if (j - i > runLength) {
                    runStart = static_cast<int>(i);
                    runLength = j - i;
                }
                i = j;
            }
        }

        // The pieces are joined by the separator; the run becomes an empty place so that "::" stands
        // between its neighbours (also at either end).
        bool first = true;
        for (unsigned i = 0; i < groupCount; ++i) {
            if (runStart >= 0 && static_cast<int>(i) == runStart) {
                out.Add(separator);
                out.Add(separator);
                i += runLength - 1;
                first = true;
                continue;
            }
            if (!first) out.Add(separator);
            out.Add(MakeAsciiHexNumeral(groups[i], width));
            first = false;
        }
        if (tail) {
            if (!first) out.Add(separator);
            AddDottedQuad(out, bytes + 12, '.');
        }
    }
    const ConstData zone = address.Zone();
    if (withZone && zone.Length()) {
        out.Add(zoneSeparator ? zoneSeparator : '%');
        out.Add(zone);
    }
    return out.Text();
}

IPSubnetUnified TextToIPSubnet(ConstData text) {
    if (text.Length() > 60) throw NotAnIPSubnet();
    const unsigned slash = text.PositionOf(static_cast<unsigned char>('/'));
    if (slash == ConstData::notFound) throw NotAnIPSubnet();
    const IPAddressUnified address = TextToIPAddress(ConstData(text.begin(), text.begin() + slash));
    const uint32_t prefix = ReadAsciiDecimalNumeral(ConstData(text.begin() + slash + 1, text.end()));
    if (prefix > 255) throw SubnetPrefixLengthTooLarge();
    return IPSubnetUnified(address, static_cast<unsigned char>(prefix));
}

namespace {
ConstData BytesOf(const UStringRef<UTF8>& text) { return ConstData(text.begin(), text.SizeInBytes()); }
}  // namespace

IPAddressUnified UTextToIPAddress(const UStringRef<UTF8>& text) { return TextToIPAddress(BytesOf(text)); }
IPAddressUnified TryUTextToIPAddress(const UStringRef<UTF8>& text) { return TryTextToIPAddress(BytesOf(text)); }
IPSubnetUnified UTextToIPSubnet(const UStringRef<UTF8>& text) { return TextToIPSubnet(BytesOf(text)); }
