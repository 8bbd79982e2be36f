#include "core/ConstData.h"

#include <algorithm>
#include <cstring>

namespace {

bool IsAsciiWhitespace(unsigned char c) { return c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20; }

// First occurrence of a non-empty needle at or after offset `from`, or notFound.
unsigned Find(ConstData hay, ConstData needle, unsigned from) {
    const unsigned n = needle.Length();
    const unsigned h = hay.Length();
    if (n == 0 || n > h || from > h - n) return ConstData::notFound;
    const unsigned char* first = needle.Start();
    for (unsigned i = from; i + n <= h; ++i) {
        const void* hit = std::memchr(hay.Start() + i, *first, h - n + 1 - i);
        if (!hit) return ConstData::notFound;
        i = static_cast<unsigned>(static_cast<const unsigned char*>(hit) - hay.Start());
        if (std::memcmp(hay.Start() + i, first, n) == 0) return i;
    }
    return ConstData::notFound;
}

}  // namespace

ConstData ConstData::operator>>(const Data& destination) const {
    const unsigned n = std::min(Length(), destination.Length());
    if (n) std::memcpy(destination.Start(), m_begin, n);
    return n ? ConstData(m_begin + n, m_end) : *this;
}

bool ConstData::StartsWith(ConstData prefix) const {
    const unsigned n = prefix.Length();
    if (Length() < n) return false;
    return n == 0 || std::memcmp(m_begin, prefix.Start(), n) == 0;
}

bool ConstData::EndsWith(ConstData suffix) const {
    const unsigned n = suffix.Length();
    if (Length() < n) return false;
    return n == 0 || std::memcmp(m_begin + (Length() - n), suffix.Start(), n) == 0;
}

bool ConstData::Contains(ConstData needle) const {
    return needle.Length() == 0 || PositionOf(needle) != notFound;
}

bool ConstData::Contains(unsigned char byte) const { return PositionOf(byte) != notFound; }

unsigned ConstData::PositionOf(ConstData needle) const { return Find(*this, needle, 0); }

unsigned ConstData::PositionOf(unsigned char byte) const {
    const unsigned n = Length();
    if (n == 0) return notFound;
    const void* hit = std::memchr(m_begin, byte, n);
    return hit ? static_cast<unsigned>(static_cast<const unsigned char*>(hit) - m_begin) : notFound;
}

std::vector<unsigned> ConstData::PositionsOf(ConstData needle) const {
    std::vector<unsigned> positions;
    const unsigned n = needle.Length();
    if (n == 0 || n > Length()) return positions;
    unsigned from = 0;
    while (from + n <= Length()) {
        const unsigned p = Find(*this, needle, from);
        if (p == notFound) break;
        positions.push_back(p);
        from = p + n;
    }
    return positions;
}

std::vector<ConstData> ConstData::Split(ConstData separator, bool trim, bool keepEmpty) const {
    std::vector<ConstData> pieces;
    const ConstData whole(m_begin, end());
    if (separator.Length() == 0 || separator.Length() > Length()) {
        pieces.push_back(trim ? TrimAsciiWhitespace(whole) : whole);
        return pieces;
    }
    auto add = [&](const unsigned char* b, const unsigned char* e) {
        ConstData piece(b, e);
        if (trim) piece = TrimAsciiWhitespace(piece);
        if (keepEmpty || piece.Length() != 0) pieces.push_back(piece);
    };
    const unsigned char* pieceStart = whole.Start();
    for (unsigned p : PositionsOf(separator)) {
        add(pieceStart, whole.Start() + p);
        pieceStart = whole.Start() + p + separator.Length();
    }
    add(pieceStart, whole.end());
    return pieces;
}

ConstData ConstData::BoundedHead(unsigned n) const {
    return ConstData(m_begin, m_begin + std::min(n, Length()));
}

Data Data::operator<<(ConstData source) const {
    const unsigned n = std::min(Length(), source.Length());
    if (n) std::memmove(m_begin, source.Start(), n);
    return n ? Data(m_begin + n, m_end) : *this;
}

bool operator==(ConstData a, ConstData b) {
    const unsigned n = a.Length();
    return n == b.Length() && (n == 0 || std::memcmp(a.Start(), b.Start(), n) == 0);
}

bool operator<(ConstData a, ConstData b) { return Compare(a, b) < 0; }

int32_t Compare(ConstData a, ConstData b) {
    const unsigned na = a.Length();
    const unsigned nb = b.Length();
    const unsigned n = std::min(na, nb);
    for (unsigned i = 0; i < n; ++i) {
        if (a[i] != b[i]) return static_cast<int32_t>(a[i]) - static_cast<int32_t>(b[i]);
    }
    return na < nb ? -1 : na > nb ? 1 : 0;
}

int32_t CompareReversed(ConstData a, ConstData b) {
    const unsigned na = a.Length();
    const unsigned nb = b.Length();
    const unsigned n = std::min(na, nb);
    for (unsigned i = 1; i <= n; ++i) {
        const unsigned char x = a[na - i];
        const unsigned char y = b[nb - i];
        if (x != y) return static_cast<int32_t>(x) - static_cast<int32_t>(y);
    }
    return na < nb ? -1 : na > nb ? 1 : 0;
}

std::string MakeString(ConstData data) {
    return data.Length() ? std::string(data.Chars(), data.Length()) : std::string();
}

ConstData TrimLeadingAsciiWhitespace(ConstData data) {
    const unsigned char* b = data.Start();
    const unsigned char* e = data.end();
    while (b < e && IsAsciiWhitespace(*b)) ++b;
    return ConstData(b, e);
}

ConstData TrimAsciiWhitespace(ConstData data) {
    ConstData lead = TrimLeadingAsciiWhitespace(data);
    const unsigned char* b = lead.Start();
    const unsigned char* e = lead.end();
    while (e > b && IsAsciiWhitespace(e[-1])) --e;
    return ConstData(b, e);
}
