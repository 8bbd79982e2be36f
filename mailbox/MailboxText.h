#pragma once
// Byte texts of the mailbox modules as UTF-8 views (the bytes are carried unconverted).

#include <string>

#include "core/ConstData.h"
#include "text/UStringRef.h"

inline UStringRef<UTF8> MailboxUTF8(ConstData bytes)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(bytes.begin());
    return UStringRef<UTF8>(begin, begin + bytes.Length());
}
inline UStringRef<UTF8> MailboxUTF8(const std::string& bytes)
{
    return MailboxUTF8(ConstData(bytes.data(), bytes.size()));
}
inline ConstData MailboxBytes(const UStringRef<UTF8>& text)
{
    return ConstData(reinterpret_cast<const unsigned char*>(text.begin()), text.SizeInUnits());
}
