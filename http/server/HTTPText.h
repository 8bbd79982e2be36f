#pragma once

// Small conversions the server uses between the system's text views and std::string, and the address
// text of log lines (IPv4 dotted, IPv6 compressed).

#include <string>
#include <string_view>

#include "core/ConstData.h"
#include "core/IPAddressUnified.h"
#include "text/UStringRef.h"

namespace HTTPText {

inline std::string Std(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

inline std::string Std(ConstData data) { return std::string(data.Chars(), data.Length()); }

// The same bytes without a copy, for comparing.
inline std::string_view View(const UStringRef<UTF8>& text)
{
    return std::string_view(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

inline UStringRef<UTF8> Ref(const std::string& text)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(text.data());
    return UStringRef<UTF8>(b, b + text.size());
}

inline ConstData Bytes(const std::string& text) { return ConstData(text.data(), text.size()); }

std::string AddressText(const IPAddressUnified& address);

// ASCII case-insensitive equality of two byte strings.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

}  // namespace HTTPText
