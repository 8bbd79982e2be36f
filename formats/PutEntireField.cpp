#include "formats/PutEntireField.h"

#include <cstring>

#include "core/StartReceiveAndEnd.h"
#include "text/EncodingCast.h"
#include "text/Transcoder.h"

namespace {

ConstData Bytes(const char* text) { return ConstData(text, text ? std::strlen(text) : 0); }

template <class Value>
void Put(MessageReceiver& r, Range<uint64_t> position, ConstData name, const Value& value)
{
    StartReceiveAndEnd(r.StartField(position.begin, name), value);
    r.EndField(position.end);
}

template <class Value>
void Put(MessageReceiver& r, Range<uint64_t> position, ConstData name, const Value& value, DataFilter& f)
{
    StartReceiveAndEnd(r.StartField(position.begin, name), value, f);
    r.EndField(position.end);
}

ConstData Bytes(const UStringRef<UTF8>& text) { return ConstData(text.begin(), text.begin() + text.SizeInUnits()); }

ConstData Bytes(const UStringRef<IANANamedTextEncoding>& text)
{
    return ConstData(text.begin(), text.begin() + text.SizeInUnits());
}

ConstData LocalBytes(const AutoUString<Local8Bit>& text)
{
    return ConstData(text.begin(), text.begin() + text.SizeInUnits());
}

}  // namespace

void PutEntireField(MessageReceiver& r, Range<uint64_t> p, ConstData name, ConstData value) { Put(r, p, name, value); }
void PutEntireField(MessageReceiver& r, Range<uint64_t> p, ConstData name, ConstData value, DataFilter& f)
{
    Put(r, p, name, value, f);
}
void PutEntireField(MessageReceiver& r, Range<uint64_t> p, ConstData name, ConstDataRopeReference value)
{
    Put(r, p, name, value);
}
void PutEntireField(MessageReceiver& r, Range<uint64_t> p, ConstData name, ConstDataRopeReference value, DataFilter& f)
{
    Put(r, p, name, value, f);
}
void PutEntireField(MessageReceiver& r, Range<uint64_t> p, const char* name, ConstData value)
{
    Put(r, p, Bytes(name), value);
}
void PutEntireField(MessageReceiver& r, Range<uint64_t> p, const char* name, ConstData value, DataFilter& f)
{
    Put(r, p, Bytes(name), value, f);
}
void PutEntireField(MessageReceiver& r, Range<uint64_t> p, const char* name, ConstDataRopeReference value)
{
    Put(r, p, Bytes(name), value);
}
void PutEntireField(MessageReceiver& r, Range<uint64_t> p, const char* name, ConstDataRopeReference value,
                    DataFilter& f)
{
    Put(r, p, Bytes(name), value, f);
}
void PutEntireField(MessageReceiver& r, Range<uint64_t> p, const UStringRef<UTF8>& name, const UStringRef<UTF8>& value)
{
    Put(r, p, Bytes(name), Bytes(value));
}
void PutEntireField(MessageReceiver& r, Range<uint64_t> p, const UStringRef<UTF8>& name, const UStringRef<UTF8>& value,
                    DataFilter& f)
{
    Put(r, p, Bytes(name), Bytes(value), f);
}
void PutEntireField(MessageReceiver& r, Range<uint64_t> p, const char* name, const UStringRef<UTF8>& value)
{
    const AutoUString<Local8Bit> local = Transcode<Local8Bit, UTF8>(value);
    Put(r, p, Bytes(name), LocalBytes(local));
}
void PutEntireField(MessageReceiver& r, Range<uint64_t> p, const char* name, const UStringRef<UTF8>& value,
                    DataFilter& f)
{
    const AutoUString<Local8Bit> local = Transcode<Local8Bit, UTF8>(value);
    Put(r, p, Bytes(name), LocalBytes(local), f);
}
void PutEntireField(MessageReceiver& r, Range<uint64_t> p, const char* name,
                    const UStringRef<IANANamedTextEncoding>& value)
{
    Put(r, p, Bytes(name), Bytes(value));
}
void PutEntireField(MessageReceiver& r, Range<uint64_t> p, const char* name,
                    const UStringRef<IANANamedTextEncoding>& value, DataFilter& f)
{
    Put(r, p, Bytes(name), Bytes(value), f);
}
void PutEntireField(MessageReceiver& r, Range<uint64_t> p, const UStringRef<UTF8>& name,
                    const UStringRef<IANANamedTextEncoding>& value)
{
    Put(r, p, Bytes(name), Bytes(value));
}
void PutEntireField(MessageReceiver& r, Range<uint64_t> p, const UStringRef<UTF8>& name,
                    const UStringRef<IANANamedTextEncoding>& value, DataFilter& f)
{
    Put(r, p, Bytes(name), Bytes(value), f);
}

void PutEmptyBody(MessageReceiver& r, uint64_t position)
{
    LineReceiver& body = r.StartBody(position);
    body.Start(position);
    body.ReceiveEnd(position);
}
