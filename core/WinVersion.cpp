#include "core/WinVersion.h"

#include "core/Numeral.h"
#include "text/MakeUString.h"

std::string WinVersion::AsString() const {
    std::string text;
    for (uint32_t i = 0; i < m_count && i < 4; ++i) {
        if (i) text += '.';
        const Numeral numeral(m_parts[i], 10);
        const ConstData digits = numeral.Text();
        text.append(digits.Chars(), digits.Length());
    }
    return text;
}

AutoUString<UTF8> WinVersion::AsUString() const {
    const std::string text = AsString();
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return MakeUString(UStringRef<UTF8>(begin, begin + text.size()));
}

void WinVersion::ConvertToFullyQualifiedVersion() {
    for (uint32_t i = m_count; i < 4; ++i) m_parts[i] = 0;
    m_count = 4;
}

WinVersion ValidWinVersionFromString(ConstData text, bool& valid) {
    valid = false;
    uint32_t parts[4] = {0, 0, 0, 0};
    uint32_t count = 0;
    uint32_t part = 0;
    const unsigned length = text.Length();
    // The text is read with a point appended after its last byte.
    for (unsigned i = 0; i <= length && length > 0; ++i) {
        const bool appended = i == length;
        const unsigned char c = appended ? '.' : text[i];
        if (c >= '0' && c <= '9') {
            part = part * 10 + (c - '0');
            if (part >= 65536) return WinVersion();
        } else if (c == '.' || c == ',') {
            parts[count++] = part;
            part = 0;
            if (count == 4 && !appended) return WinVersion();
        } else {
            return WinVersion();
        }
    }
    valid = true;
    if (length == 0) return WinVersion();
    return WinVersion(parts[0], parts[1], parts[2], parts[3], count);
}

WinVersion ValidWinVersionFromString(const char* text, uint32_t length, bool& valid) {
    return ValidWinVersionFromString(text ? ConstData(text, length) : ConstData(), valid);
}

WinVersion ValidWinVersionFromString(const UStringRef<UTF8>& text, bool& valid) {
    return ValidWinVersionFromString(ConstData(text.begin(), text.SizeInBytes()), valid);
}

WinVersion WinVersionFromString(ConstData text) {
    bool valid = false;
    return ValidWinVersionFromString(text, valid);
}

WinVersion WinVersionFromString(const char* text, uint32_t length) {
    bool valid = false;
    return ValidWinVersionFromString(text, length, valid);
}

WinVersion WinVersionFromString(const UStringRef<UTF8>& text) {
    bool valid = false;
    return ValidWinVersionFromString(text, valid);
}

NullOr<WinVersion> NullOrWinVersionFromString(ConstData text) {
    bool valid = false;
    const WinVersion version = ValidWinVersionFromString(text, valid);
    return valid ? NullOr<WinVersion>(version) : NullOr<WinVersion>();
}

bool operator==(const WinVersion& a, const WinVersion& b) {
    const uint32_t n = a.Count() < b.Count() ? a.Count() : b.Count();
    for (uint32_t i = 0; i < n; ++i)
        if (a.Part(i) != b.Part(i)) return false;
    return true;
}

bool operator<=(const WinVersion& a, const WinVersion& b) {
    const uint32_t n = a.Count() < b.Count() ? a.Count() : b.Count();
    for (uint32_t i = 0; i < n; ++i) {
        if (a.Part(i) < b.Part(i)) return true;
        if (a.Part(i) > b.Part(i)) return false;
    }
    return true;
}
