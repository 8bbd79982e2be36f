#pragma once
// URL: the value by which the system passes URLs around. It keeps its text exactly as it was made from;
// nothing is parsed, checked or normalised until a URLInfo (formats/URLInfo.h) scans it. Parts, paths,
// builders and resolution: URLInfo.h, URLPath.h, URLBuilder.h, URLResolution.h; percent coding:
// URLEncoder.h, URLDecoder.h, URLEncodedData.h.
//
// Two URLs are equal when their texts are, or when their parts are equal with percent escapes decoded
// ("http://h/%7euser" equals "http://h/~user"; schemes compare exactly). The order is consistent with that
// equality (equal URLs are equivalent), so URLs can key ordered maps and sets.

#include "core/ConstData.h"
#include "core/DebuggableException.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"

class URLNonAscii : public DebuggableException {};

class URL {
public:
    URL() = default;
    URL(const UStringRef<UTF8>& text) : m_text(text) {}  // NOLINT: any bytes, kept as they are
    URL(ConstData bytes);                                 // NOLINT: throws URLNonAscii for a byte above 0x7F
    URL& operator=(const UStringRef<UTF8>& text);
    URL& operator=(ConstData bytes);

    UStringRef<UTF8> UTextWithFragment() const { return m_text.Ref(); }

    // The bytes after the last "/" of the whole text, percent-decoded, equal name.
    bool EndsWith(const UStringRef<UTF8>& name) const;

private:
    CopiedUString<UTF8> m_text;
};

bool operator==(const URL& a, const URL& b);
inline bool operator!=(const URL& a, const URL& b) { return !(a == b); }
bool operator<(const URL& a, const URL& b);
