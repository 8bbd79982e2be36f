#pragma once
// UTF-8 text and the std::string bytes that the secrets code hands to OpenSSL, base64 and the INI files.

#include <cstring>
#include <string>

#include "core/ConstData.h"
#include "text/AutoUString.h"
#include "text/UStringRef.h"

// An owned copy of the bytes as UTF-8 text (not checked).
inline AutoUString<UTF8> UTF8FromBytes(const void* data, size_t size)
{
    const auto units = static_cast<unsigned>(size);
    AutoUString<UTF8> text(UTF8(), units, units);
    if (units != 0) std::memcpy(text.begin(), data, units);
    return text;
}

inline AutoUString<UTF8> UTF8FromBytes(const std::string& bytes) { return UTF8FromBytes(bytes.data(), bytes.size()); }

// The text's own bytes, not a copy (MakeString of core/ConstData.h copies them). The one BytesOf of UTF-8
// text: the site formats (site/SiteText.h) use it too.
inline ConstData BytesOf(const UStringRef<UTF8>& text) { return ConstData(text.begin(), text.SizeInUnits()); }
