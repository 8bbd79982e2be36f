#pragma once
// Whole fields and empty bodies pushed into a MessageReceiver: PutEntireField sends StartField(begin, name),
// Start, the value, ReceiveEnd to the receiver StartField returned, then EndField(end). Every form exists
// with a trailing DataFilter, through which the value passes, and without the position (0 to 0).
// A UTF-8 value under a C-string name is transcoded to the local 8-bit encoding first; every other value is
// sent as its bytes.

#include <cstdint>

#include "core/ConstData.h"
#include "core/ConstDataOfCapacity.h"
#include "core/ConstDataRope.h"
#include "core/DataFilter.h"
#include "core/Range.h"
#include "formats/MessageReceiver.h"
#include "text/IANANamedTextEncoding.h"
#include "text/UStringRef.h"

void PutEntireField(MessageReceiver& r, Range<uint64_t> position, ConstData name, ConstData value);
void PutEntireField(MessageReceiver& r, Range<uint64_t> position, ConstData name, ConstData value, DataFilter& f);
void PutEntireField(MessageReceiver& r, Range<uint64_t> position, ConstData name, ConstDataRopeReference value);
void PutEntireField(MessageReceiver& r, Range<uint64_t> position, ConstData name, ConstDataRopeReference value,
                    DataFilter& f);
void PutEntireField(MessageReceiver& r, Range<uint64_t> position, const char* name, ConstData value);
void PutEntireField(MessageReceiver& r, Range<uint64_t> position, const char* name, ConstData value, DataFilter& f);
void PutEntireField(MessageReceiver& r, Range<uint64_t> position, const char* name, ConstDataRopeReference value);
void PutEntireField(MessageReceiver& r, Range<uint64_t> position, const char* name, ConstDataRopeReference value,
                    DataFilter& f);
void PutEntireField(MessageReceiver& r, Range<uint64_t> position, const UStringRef<UTF8>& name,
                    const UStringRef<UTF8>& value);
void PutEntireField(MessageReceiver& r, Range<uint64_t> position, const UStringRef<UTF8>& name,
                    const UStringRef<UTF8>& value, DataFilter& f);
void PutEntireField(MessageReceiver& r, Range<uint64_t> position, const char* name, const UStringRef<UTF8>& value);
void PutEntireField(MessageReceiver& r, Range<uint64_t> position, const char* name, const UStringRef<UTF8>& value,
                    DataFilter& f);
void PutEntireField(MessageReceiver& r, Range<uint64_t> position, const char* name,
                    const UStringRef<IANANamedTextEncoding>& value);
void PutEntireField(MessageReceiver& r, Range<uint64_t> position, const char* name,
                    const UStringRef<IANANamedTextEncoding>& value, DataFilter& f);
void PutEntireField(MessageReceiver& r, Range<uint64_t> position, const UStringRef<UTF8>& name,
                    const UStringRef<IANANamedTextEncoding>& value);
void PutEntireField(MessageReceiver& r, Range<uint64_t> position, const UStringRef<UTF8>& name,
                    const UStringRef<IANANamedTextEncoding>& value, DataFilter& f);

// The forms without a position.
template <class Name, class Value>
void PutEntireField(MessageReceiver& r, const Name& name, const Value& value)
{
    PutEntireField(r, Range<uint64_t>{0, 0}, name, value);
}
template <class Name, class Value>
void PutEntireField(MessageReceiver& r, const Name& name, const Value& value, DataFilter& f)
{
    PutEntireField(r, Range<uint64_t>{0, 0}, name, value, f);
}
inline void PutEntireField(MessageReceiver& r, const char* name, ConstData value)
{
    PutEntireField(r, Range<uint64_t>{0, 0}, name, value);
}
template <unsigned N>
void PutEntireField(MessageReceiver& r, const char* name, const USAsciiStringOfCapacity<N>& value)
{
    PutEntireField(r, Range<uint64_t>{0, 0}, name, value.AsConstData());
}

// StartBody(position), then Start and ReceiveEnd at position on the body's receiver.
void PutEmptyBody(MessageReceiver& r, uint64_t position);
