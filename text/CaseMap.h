#pragma once

// Full Unicode upper- and lower-casing of UTF-8 text, by ICU's case mapping. A character may map to several
// (ß to SS), so the result is always new text. ASCII-only folding belongs to core/Ascii.h.

#include <unicode/ucasemap.h>

#include "text/AutoUString.h"
#include "text/CopiedUString.h"
#include "text/ICUResult.h"
#include "text/UStringRef.h"

class CaseMap {
public:
    // A case map for the locale ("" is ICU's root locale, without language rules); failure throws the
    // ICUResult of "ucasemap_open".
    explicit CaseMap(const char* locale);
    ~CaseMap();
    CaseMap(const CaseMap&) = delete;
    CaseMap& operator=(const CaseMap&) = delete;

    // ICU failures throw the ICUResult of the mapping call.
    AutoUString<UTF8> ToLower(const UStringRef<UTF8>& text) const;
    AutoUString<UTF8> ToUpper(const UStringRef<UTF8>& text) const;

private:
    UCaseMap* m_caseMap;
};

// With a root-locale case map made for the call; ASCII text (all of it an HTTP name is) is mapped without one.
AutoUString<UTF8> ToUpper(const UStringRef<UTF8>& text);
AutoUString<UTF8> ToLower(const UStringRef<UTF8>& text);
AutoUString<UTF8> ToUpper(const AutoUString<UTF8>& text);
AutoUString<UTF8> ToLower(const AutoUString<UTF8>& text);
CopiedUString<UTF8> ToUpper(const CopiedUString<UTF8>& text);
CopiedUString<UTF8> ToLower(const CopiedUString<UTF8>& text);
