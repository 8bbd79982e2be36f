#pragma once

// Small text conversions shared by the notification sources.

#include <string>

#include "core/ConstData.h"
#include "text/UStringRef.h"

inline std::string BytesText(ConstData bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.Start()), bytes.Length());
}

inline UStringRef<UTF8> TextRef(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

inline std::string TextOf(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInBytes());
}
