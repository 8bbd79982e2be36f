#pragma once
// Small conversions between the byte strings of the library interface and the system's UTF-8 views, used
// inside crypto/.

#include "text/UStringRef.h"

#include <cstdint>
#include <string>

// A view of a std::string's bytes as UTF-8 (valid while the string lives unchanged).
inline UStringRef<UTF8> UTF8View(const std::string& text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(bytes, bytes + text.size());
}

// A view's bytes as a std::string.
inline std::string ToStdString(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}
