/*
 * Changes the case of UTF-8 text along two paths. The free functions scan the text first and
 * change pure ASCII by arithmetic; one byte of 0x80 or above sends the whole text through a
 * temporary CaseMap. CaseMap owns an ICU handle for its lifetime, and both its methods go through
 * Map, which calls ICU, enlarges the output once if needed and throws on failure.
 */
#include "text/CaseMap.h"

namespace {

using MapFunction = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

AutoUString<UTF8> Map(const UCaseMap* caseMap, MapFunction map, const char* name, const UStringRef<UTF8>& text)
{
    if (text.IsEmpty()) return AutoUString<UTF8>();
    const auto* source = reinterpret_cast<const char*>(text.begin());
    const int32_t length = static_cast<int32_t>(text.SizeInUnits());
    // The input's length is the first guess, with a floor of 64 so that short text that grows can
    // fit at once. Forty times U+0149 is 80 bytes, but its upper case is two characters of 3 bytes
    // together, so 120 are needed and the second call is made.
    int32_t capacity = length < 64 ? 64 : length;
    AutoUString<UTF8> out(UTF8(), static_cast<unsigned>(capacity), static_cast<unsigned>(capacity));
    ICUResult result(name);
    int32_t mapped = map(caseMap, reinterpret_cast<char*>(out.begin()), capacity, source, length, &result.code);
    // On overflow ICU returns the full length needed, so the second buffer fits exactly. The code
    // must be cleared first, because ICU functions do nothing when handed a failure code.
    if (result.code == U_BUFFER_OVERFLOW_ERROR) {
        capacity = mapped;
        out = AutoUString<UTF8>(UTF8(), static_cast<unsigned>(capacity), static_cast<unsigned>(capacity));
        result.code = U_ZERO_ERROR;
        mapped = map(caseMap, reinterpret_cast<char*>(out.begin()), capacity, source, length, &result.code);
    }
    if (!result.IsSuccess()) ThrowICUResult(result);
    out.SetEnd(out.begin() + mapped);
    return out;
}

bool IsAscii(const UStringRef<UTF8>& text)
{
    for (const unsigned char* p = text.begin(); p != text.end(); ++p)
        if (*p >= 0x80) return false;
    return true;
}

// Root-locale case mapping of ASCII text is ASCII letter for letter: no need to open an ICU case map.
AutoUString<UTF8> MapAscii(const UStringRef<UTF8>& text, bool upper)
{
    const unsigned n = text.SizeInUnits();
    AutoUString<UTF8> out(UTF8(), n, n);
    unsigned char* to = out.begin();
    for (const unsigned char* p = text.begin(); p != text.end(); ++p, ++to) {
        const unsigned char c = *p;
        if (upper)
            *to = c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c;
        else
            *to = c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
    }
    out.SetEnd(out.begin() + n);
    return out;
}

}  // namespace

CaseMap::CaseMap(const char* locale) : m_caseMap(nullptr)
{
    ICUResult result("ucasemap_open");
    m_caseMap = ucasemap_open(locale, 0, &result.code);
    if (!result.IsSuccess()) {
        // The destructor does not run when a constructor throws, so a handle has to be closed
        // here.
        if (m_caseMap != nullptr) ucasemap_close(m_caseMap);
        ThrowICUResult(result);
    }
}

CaseMap::~CaseMap() { ucasemap_close(m_caseMap); }

AutoUString<UTF8> CaseMap::ToLower(const UStringRef<UTF8>& text) const
{
    return Map(m_caseMap, &ucasemap_utf8ToLower, "ucasemap_utf8ToLower", text);
}

AutoUString<UTF8> CaseMap::ToUpper(const UStringRef<UTF8>& text) const
{
    return Map(m_caseMap, &ucasemap_utf8ToUpper, "ucasemap_utf8ToUpper", text);
}

AutoUString<UTF8> ToUpper(const UStringRef<UTF8>& text)
{
    if (text.IsEmpty()) return AutoUString<UTF8>();
    return IsAscii(text) ? MapAscii(text, true) : CaseMap("").ToUpper(text);
}

AutoUString<UTF8> ToLower(const UStringRef<UTF8>& text)
{
    if (text.IsEmpty()) return AutoUString<UTF8>();
    return IsAscii(text) ? MapAscii(text, false) : CaseMap("").ToLower(text);
}
// Ref picks the view overloads above, so these four do not call themselves.
AutoUString<UTF8> ToUpper(const AutoUString<UTF8>& text) { return ToUpper(text.Ref()); }
AutoUString<UTF8> ToLower(const AutoUString<UTF8>& text) { return ToLower(text.Ref()); }
CopiedUString<UTF8> ToUpper(const CopiedUString<UTF8>& text) { return CopiedUString<UTF8>(ToUpper(text.Ref())); }
CopiedUString<UTF8> ToLower(const CopiedUString<UTF8>& text) { return CopiedUString<UTF8>(ToLower(text.Ref())); }
