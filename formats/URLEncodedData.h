#pragma once
// URLEncodedData: a view of percent-encoded text that has not been decoded. It owns nothing; its text
// must outlive it. Two views are equal when their texts are equal with every "%" and two hex digits taken
// as the byte it stands for ("%41" equals "A", "%2f" equals "%2F" and "/").

#include <cstdint>

#include "core/Buffer.h"
#include "core/ConstData.h"
#include "text/AutoUString.h"
#include "text/IANANamedTextEncoding.h"
#include "text/UStringRef.h"

class URLEncodedData {
public:
    const unsigned char* begin = nullptr;
    const unsigned char* end = nullptr;

    URLEncodedData() = default;
    URLEncodedData(const unsigned char* b, const unsigned char* e) : begin(b), end(e) {}
    explicit URLEncodedData(const UStringRef<UTF8>& text) : begin(text.begin()), end(text.end()) {}

    unsigned Length() const { return end > begin ? static_cast<unsigned>(end - begin) : 0u; }
    bool IsEmpty() const { return Length() == 0; }
    ConstData Bytes() const { return ConstData(begin, begin + Length()); }
    UStringRef<UTF8> UText() const { return UStringRef<UTF8>(begin, begin + Length()); }

    // Decodes all of the data into out, which needs room for Length() bytes (decoded data is never longer).
    void DecodeInto(Buffer& out) const;
    // The decoded bytes as UTF-8 text, unchecked.
    AutoUString<UTF8> DecodedUText() const;
    // The decoded bytes taken as text in the encoding and converted to UTF-8, unconvertible characters
    // substituted; an encoding that cannot be opened throws the text layer's ICUResult.
    AutoUString<UTF8> DecodedUTextWithEncoding(const IANANamedTextEncoding& encoding) const;
};

bool operator==(const URLEncodedData& a, const URLEncodedData& b);
inline bool operator!=(const URLEncodedData& a, const URLEncodedData& b) { return !(a == b); }
// The order of the decoded units (a proper prefix first): 0 exactly when the two are equal.
int32_t CompareURLEncodedData(const URLEncodedData& a, const URLEncodedData& b);
