#pragma once
// Byte strings of the site formats viewed as UTF-8 text, and values pushed whole into a receiver.

#include <string>

#include "core/ConstData.h"
#include "core/DataReceiver.h"
#include "text/UStringRef.h"
#include "trust/Utf8Bytes.h"

inline UStringRef<UTF8> Utf8Ref(ConstData bytes)
{
    return UStringRef<UTF8>(bytes.begin(), bytes.begin() + bytes.Length());
}

inline UStringRef<UTF8> Utf8Ref(const std::string& bytes)
{
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    return UStringRef<UTF8>(b, b + bytes.size());
}

inline ConstData BytesOf(const std::string& bytes) { return ConstData(bytes.data(), bytes.size()); }

// Start, the bytes, ReceiveEnd.
inline void PutWhole(DataReceiver& receiver, ConstData value)
{
    receiver.Start();
    receiver.Receive(value);
    receiver.ReceiveEnd();
}
