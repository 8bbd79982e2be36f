#pragma once

// Content files in site folders are classified by their file-name extension. AdviceFileTypes is the fixed
// table between the types and their reserved extensions; every extension it does not know is Miscellany.

#include <cstdint>

#include "text/UStringRef.h"

class TavrixFileType {
public:
    constexpr explicit TavrixFileType(uint32_t value = 0) : m_value(value) {}
    constexpr uint32_t Value() const { return m_value; }
    friend constexpr bool operator==(TavrixFileType a, TavrixFileType b) { return a.m_value == b.m_value; }
    friend constexpr bool operator!=(TavrixFileType a, TavrixFileType b) { return a.m_value != b.m_value; }

private:
    uint32_t m_value;
};

class AdviceFileTypes {
public:
    static constexpr TavrixFileType Masthead() { return TavrixFileType(1); }
    static constexpr TavrixFileType Pool() { return TavrixFileType(2); }
    static constexpr TavrixFileType Advice() { return TavrixFileType(3); }
    static constexpr TavrixFileType HTML() { return TavrixFileType(4); }
    static constexpr TavrixFileType Text() { return TavrixFileType(5); }
    static constexpr TavrixFileType Log() { return TavrixFileType(6); }
    static constexpr TavrixFileType BackLog() { return TavrixFileType(7); }
    static constexpr TavrixFileType Inspector() { return TavrixFileType(8); }
    static constexpr TavrixFileType Notation() { return TavrixFileType(9); }
    static constexpr TavrixFileType Site() { return TavrixFileType(10); }
    static constexpr TavrixFileType Profile() { return TavrixFileType(11); }
    static constexpr TavrixFileType Preferences() { return TavrixFileType(12); }
    static constexpr TavrixFileType Miscellany() { return TavrixFileType(13); }

    // The type of the first row whose extension (with its leading point) equals the argument ignoring
    // ASCII case; Miscellany when none does. Rows without an extension never match.
    static TavrixFileType TypeOfExtension(const UStringRef<UTF8>& extension);
    // The extension of the first row of that type, or the empty text when none has one.
    static const UStringRef<UTF8>& ExtensionOfType(TavrixFileType type);
};
