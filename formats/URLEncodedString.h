#pragma once
// URLEncodedString: owned percent-encoded text. Nothing is encoded on construction: the text given is
// taken as already encoded.

#include "formats/URLEncodedData.h"
#include "text/CopiedUString.h"

class URLEncodedString {
public:
    URLEncodedString() = default;
    explicit URLEncodedString(URLEncodedData data) : m_text(data.UText()) {}
    explicit URLEncodedString(const UStringRef<UTF8>& text) : m_text(text) {}

    URLEncodedData Data() const { return URLEncodedData(m_text.Ref()); }
    UStringRef<UTF8> UText() const { return m_text.Ref(); }

private:
    CopiedUString<UTF8> m_text;
};
