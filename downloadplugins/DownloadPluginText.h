#pragma once

// Conversions between the UTF-8 views of the text layer and the std::string of system calls and messages,
// used by the download plug-in code.

#include <string>

#include "text/UStringRef.h"

namespace downloadplugin {

inline std::string Std(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

// A view of the string's bytes; valid while the string is.
inline UStringRef<UTF8> View(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

}  // namespace downloadplugin
