#include "core/Ascii.h"

#include <initializer_list>

namespace Ascii {

namespace {

ByteSet Range(unsigned first, unsigned last) {
    ByteSet s;
    for (unsigned b = first; b <= last; ++b) s.Add(static_cast<unsigned char>(b));
    return s;
}

ByteSet Of(std::initializer_list<unsigned char> bytes) {
    ByteSet s;
    for (unsigned char b : bytes) s.Add(b);
    return s;
}

struct Tables {
    unsigned char lower[256];
    unsigned char upper[256];
    constexpr Tables() : lower(), upper() {
        for (int b = 0; b < 256; ++b) {
            lower[b] = static_cast<unsigned char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
            upper[b] = static_cast<unsigned char>(b >= 'a' && b <= 'z' ? b - 32 : b);
        }
    }
};

constexpr Tables tables;

void MapInto(const unsigned char* table, ConstData in, Data out) {
    const unsigned n = in.Length();
    const unsigned room = out.Length();
    for (unsigned i = 0; i < n; ++i) {
        if (i == room) throw DataOverflow();
        out[i] = table[in[i]];
    }
}

void MapBuffer(const unsigned char* table, ConstBuffer& in, Buffer& out) {
    while (!in.AtEnd() && !out.Full()) *out.position++ = table[in.Get()];
}

std::string MapString(const unsigned char* table, ConstData in) {
    std::string s = MakeString(in);
    for (char& c : s) c = static_cast<char>(table[static_cast<unsigned char>(c)]);
    return s;
}

int32_t CompareMapped(const unsigned char* table, ConstData a, ConstData b) {
    const unsigned na = a.Length();
    const unsigned nb = b.Length();
    const unsigned n = na < nb ? na : nb;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned char x = table[a[i]];
        const unsigned char y = table[b[i]];
        if (x != y) return static_cast<int32_t>(x) - static_cast<int32_t>(y);
    }
    return na < nb ? -1 : na > nb ? 1 : 0;
}

}  // namespace

const unsigned char lowercaseTable[256] = {
#define KIV_ROW(r)                                                                                              \
    tables.lower[r + 0], tables.lower[r + 1], tables.lower[r + 2], tables.lower[r + 3], tables.lower[r + 4],       \
        tables.lower[r + 5], tables.lower[r + 6], tables.lower[r + 7], tables.lower[r + 8], tables.lower[r + 9],   \
        tables.lower[r + 10], tables.lower[r + 11], tables.lower[r + 12], tables.lower[r + 13],                    \
        tables.lower[r + 14], tables.lower[r + 15],
    KIV_ROW(0) KIV_ROW(16) KIV_ROW(32) KIV_ROW(48) KIV_ROW(64) KIV_ROW(80) KIV_ROW(96) KIV_ROW(112) KIV_ROW(128)
        KIV_ROW(144) KIV_ROW(160) KIV_ROW(176) KIV_ROW(192) KIV_ROW(208) KIV_ROW(224) KIV_ROW(240)
#undef KIV_ROW
};

const unsigned char uppercaseTable[256] = {
#define KIV_ROW(r)                                                                                              \
    tables.upper[r + 0], tables.upper[r + 1], tables.upper[r + 2], tables.upper[r + 3], tables.upper[r + 4],       \
        tables.upper[r + 5], tables.upper[r + 6], tables.upper[r + 7], tables.upper[r + 8], tables.upper[r + 9],   \
        tables.upper[r + 10], tables.upper[r + 11], tables.upper[r + 12], tables.upper[r + 13],                    \
        tables.upper[r + 14], tables.upper[r + 15],
    KIV_ROW(0) KIV_ROW(16) KIV_ROW(32) KIV_ROW(48) KIV_ROW(64) KIV_ROW(80) KIV_ROW(96) KIV_ROW(112) KIV_ROW(128)
        KIV_ROW(144) KIV_ROW(160) KIV_ROW(176) KIV_ROW(192) KIV_ROW(208) KIV_ROW(224) KIV_ROW(240)
#undef KIV_ROW
};

const ByteSet& Printable() {
    static const ByteSet s = Range(0x21, 0x7E);
    return s;
}
const ByteSet& Unprintable() {
    static const ByteSet s = ~Printable();
    return s;
}
const ByteSet& PlainText() {
    static const ByteSet s = Range(0x20, 0x7E);
    return s;
}
const ByteSet& Control() {
    static const ByteSet s = Range(0x00, 0x1F) | Of({0x7F});
    return s;
}
const ByteSet& High() {
    static const ByteSet s = Range(0x80, 0xFF);
    return s;
}
const ByteSet& Low() {
    static const ByteSet s = Range(0x00, 0x7F);
    return s;
}
const ByteSet& WhiteSpace() {
    static const ByteSet s = Of({0x09, 0x0A, 0x0D, 0x20});
    return s;
}
const ByteSet& LinearWhiteSpace() {
    static const ByteSet s = Of({0x09, 0x20});
    return s;
}
const ByteSet& UppercaseAlphabet() {
    static const ByteSet s = Range('A', 'Z');
    return s;
}
const ByteSet& LowercaseAlphabet() {
    static const ByteSet s = Range('a', 'z');
    return s;
}
const ByteSet& Alphabetic() {
    static const ByteSet s = UppercaseAlphabet() | LowercaseAlphabet();
    return s;
}
const ByteSet& Numeric() {
    static const ByteSet s = Range('0', '9');
    return s;
}
const ByteSet& Alphanumeric() {
    static const ByteSet s = Alphabetic() | Numeric();
    return s;
}
const ByteSet& Punctuation() {
    static const ByteSet s = Printable() - Alphanumeric();
    return s;
}
const ByteSet& HexDigits() {
    static const ByteSet s = Numeric() | Range('A', 'F') | Range('a', 'f');
    return s;
}
const ByteSet& Alphabetic_() {
    static const ByteSet s = Alphabetic() | Of({'_'});
    return s;
}
const ByteSet& Alphanumeric_() {
    static const ByteSet s = Alphanumeric() | Of({'_'});
    return s;
}
const ByteSet& Newline() {
    static const ByteSet s = Of({'\n', '\r'});
    return s;
}

unsigned PositionOf(ConstData data, Character c) {
    return c.code > 0xFF ? ConstData::notFound : data.PositionOf(static_cast<unsigned char>(c.code));
}

bool Contains(ConstData data, Character c) { return PositionOf(data, c) != ConstData::notFound; }

void CaseLoweringFilter::operator()(ConstBuffer& in, Buffer& out) { MapBuffer(lowercaseTable, in, out); }
void CaseRaisingFilter::operator()(ConstBuffer& in, Buffer& out) { MapBuffer(uppercaseTable, in, out); }

CaseLoweringFilter& LowerCase() {
    static CaseLoweringFilter filter;
    return filter;
}
CaseRaisingFilter& RaiseCase() {
    static CaseRaisingFilter filter;
    return filter;
}

void LowerCase(ConstData in, Data out) { MapInto(lowercaseTable, in, out); }
void RaiseCase(ConstData in, Data out) { MapInto(uppercaseTable, in, out); }
void LowerCase(ConstBuffer& in, Buffer& out) { MapBuffer(lowercaseTable, in, out); }
void RaiseCase(ConstBuffer& in, Buffer& out) { MapBuffer(uppercaseTable, in, out); }
std::string LowerCase(ConstData in) { return MapString(lowercaseTable, in); }
std::string RaiseCase(ConstData in) { return MapString(uppercaseTable, in); }

bool IsLowercase(ConstData text) { return !UppercaseAlphabet().ContainsAny(text); }
bool IsUppercase(ConstData text) { return !LowercaseAlphabet().ContainsAny(text); }

bool EqualIgnoringCase(ConstData a, ConstData b) {
    const unsigned n = a.Length();
    if (n != b.Length()) return false;
    if (a.Start() == b.Start()) return true;
    for (unsigned i = 0; i < n; ++i) {
        if (lowercaseTable[a[i]] != lowercaseTable[b[i]]) return false;
    }
    return true;
}

int32_t CompareLowercase(ConstData a, ConstData b) { return CompareMapped(lowercaseTable, a, b); }
int32_t CompareUppercase(ConstData a, ConstData b) { return CompareMapped(uppercaseTable, a, b); }

bool CaseTablesAreCorrect() {
    for (unsigned b = 0; b < 256; ++b) {
        const bool upperLetter = b >= 65 && b <= 90;
        const bool lowerLetter = b >= 97 && b <= 122;
        if (lowercaseTable[b] != (upperLetter ? b + 32 : b)) return false;
        if (uppercaseTable[b] != (lowerLetter ? b - 32 : b)) return false;
    }
    return true;
}

namespace {
// Builds every class and both filters before main, so no thread ever races their first use.
struct BuildAtStartUp {
    BuildAtStartUp() {
        for (auto f : {Printable, Unprintable, PlainText, Control, High, Low, WhiteSpace, LinearWhiteSpace,
                       Alphabetic, Numeric, Alphanumeric, Punctuation, HexDigits, Alphabetic_, Alphanumeric_,
                       LowercaseAlphabet, UppercaseAlphabet, Newline}) {
            f();
        }
        LowerCase();
        RaiseCase();
    }
} buildAtStartUp;
}  // namespace

}  // namespace Ascii
