#pragma once
// DataSerialize: the binary record format. A record is its members' encodings concatenated in a fixed
// order, with no tags or framing; numbers are little-endian. Each overload comes in two directions under
// one name: DataSerialize(writer, value) appends the encoding, DataSerialize(reader, value&) reads one
// back (a stream that ends inside a value throws the reader's NoMoreData). A record's layout is written once
// as a template over the stream type:
//
//   template <class Stream, class R> void DataSerializeRecord(Stream& s, R& r)
//   { DataSerialize(s, r.first); DataSerialize(s, r.second); }
//
// Encodings: bool and unsigned char 1 byte; char16_t 2; int32_t/uint32_t 4; the 64-bit integers, double
// (its bit pattern), Instant and TimeInterval (microseconds) 8; TimeObject 12 (instant, zone seconds);
// DateRecord 6 (day, month, year as u32); TimeOfDay 3; Month and DayOfWeek 1. Texts, std::string, URLs,
// vectors and maps: a u32 count, then the bytes or elements (maps in key order, key then value). NullOr: a
// bool that is true when the value is absent, then the value when present. boost::variant: the index of the
// alternative held (i32), then that alternative.
//
// Outside input: counts are taken from the stream, so storage grows with the bytes and elements actually
// read rather than being allocated for the count up front; a count that the bytes left in a memory reader
// cannot hold fails with NoMoreData before anything is allocated. A variant index outside the alternatives,
// negative ones included, is a requirement failure.

#include <boost/variant.hpp>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "core/ByteSink.h"
#include "core/ConstData.h"
#include "core/DataReader.h"
#include "core/NullOr.h"
#include "core/RequiredValueWouldOverflow.h"
#include "core/StringReceiver.h"
#include "formats/LittleEndianStreams.h"
#include "formats/URL.h"
#include "logging/RequirementFailure.h"
#include "text/AutoUString.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"
#include "text/time/DateRecord.h"
#include "text/time/DayOfWeek.h"
#include "text/time/Instant.h"
#include "text/time/Month.h"
#include "text/time/TimeInterval.h"
#include "text/time/TimeObject.h"
#include "text/time/TimeOfDay.h"

// The stream the writing forms append to: every DataReceiver, and a FileWriter, is one.
using DataWriter = ByteSink;

// ---- Numbers ----

void DataSerialize(DataWriter& out, bool value);
void DataSerialize(DataReader& in, bool& value);
void DataSerialize(DataWriter& out, unsigned char value);
void DataSerialize(DataReader& in, unsigned char& value);
void DataSerialize(DataWriter& out, char16_t value);
void DataSerialize(DataReader& in, char16_t& value);
void DataSerialize(DataWriter& out, uint32_t value);
void DataSerialize(DataReader& in, uint32_t& value);
void DataSerialize(DataWriter& out, int32_t value);
void DataSerialize(DataReader& in, int32_t& value);
void DataSerialize(DataWriter& out, long value);
void DataSerialize(DataReader& in, long& value);
void DataSerialize(DataWriter& out, unsigned long value);
void DataSerialize(DataReader& in, unsigned long& value);
void DataSerialize(DataWriter& out, long long value);
void DataSerialize(DataReader& in, long long& value);
void DataSerialize(DataWriter& out, unsigned long long value);
void DataSerialize(DataReader& in, unsigned long long& value);
void DataSerialize(DataWriter& out, double value);
void DataSerialize(DataReader& in, double& value);

// ---- Times ----

void DataSerialize(DataWriter& out, Instant value);
void DataSerialize(DataReader& in, Instant& value);
void DataSerialize(DataWriter& out, TimeInterval value);
void DataSerialize(DataReader& in, TimeInterval& value);
void DataSerialize(DataWriter& out, const TimeObject& value);
void DataSerialize(DataReader& in, TimeObject& value);
void DataSerialize(DataWriter& out, const DateRecord& value);
void DataSerialize(DataReader& in, DateRecord& value);
void DataSerialize(DataWriter& out, const TimeOfDay& value);
void DataSerialize(DataReader& in, TimeOfDay& value);

// An enumeration as its value in one byte.
template <class E>
void DataSerializeEnum(DataWriter& out, E value)
{
    DataSerialize(out, static_cast<unsigned char>(value));
}
template <class E>
void DataSerializeEnum(DataReader& in, E& value)
{
    unsigned char byte = 0;
    DataSerialize(in, byte);
    value = static_cast<E>(byte);
}

void DataSerialize(DataWriter& out, DayOfWeek value);
void DataSerialize(DataReader& in, DayOfWeek& value);
void DataSerialize(DataWriter& out, Month value);
void DataSerialize(DataReader& in, Month& value);

// ---- Counted bytes and texts ----

namespace DataSerializeDetail {

// The count of a container or text about to be written; more than 32 bits can hold throws
// RequiredValueWouldOverflow.
void WriteCount(DataWriter& out, uint64_t count);
// Reads exactly count bytes into target (resized to them), growing the storage only as bytes arrive.
void ReadCountedBytes(DataReader& in, uint32_t count, std::string& target);
// Fails with NoMoreData when the reader is a memory reader with fewer than count bytes left.
void RequireAvailable(DataReader& in, uint64_t count);
// The count of a text: 0xFFFFFFFF throws RequiredValueWouldOverflow.
uint32_t ReadTextCount(DataReader& in);

template <class E>
constexpr bool isByteText = sizeof(UnitOf<E>) == 1;

}  // namespace DataSerializeDetail

void DataSerialize(DataWriter& out, const std::string& value);
void DataSerialize(DataReader& in, std::string& value);
void DataSerialize(DataWriter& out, const URL& value);
void DataSerialize(DataReader& in, URL& value);

template <class E, std::enable_if_t<DataSerializeDetail::isByteText<E>, int> = 0>
void DataSerialize(DataWriter& out, const UStringRef<E>& value)
{
    const unsigned n = value.SizeInUnits();
    DataSerializeDetail::WriteCount(out, n);
    out << ConstData(reinterpret_cast<const unsigned char*>(value.begin()), n);
}
template <class E, std::enable_if_t<DataSerializeDetail::isByteText<E>, int> = 0>
void DataSerialize(DataWriter& out, const AutoUString<E>& value)
{
    DataSerialize(out, value.Ref());
}
template <class E, std::enable_if_t<DataSerializeDetail::isByteText<E>, int> = 0>
void DataSerialize(DataWriter& out, const CopiedUString<E>& value)
{
    DataSerialize(out, value.Ref());
}
// The target keeps the encoding it carried (for an encoding named at run time, its name).
template <class E, std::enable_if_t<DataSerializeDetail::isByteText<E>, int> = 0>
void DataSerialize(DataReader& in, AutoUString<E>& value)
{
    const uint32_t n = DataSerializeDetail::ReadTextCount(in);
    std::string bytes;
    DataSerializeDetail::ReadCountedBytes(in, n, bytes);
    AutoUString<E> text(value.Encoding(), n, n);
    if (n)
        std::memcpy(text.begin(), bytes.data(), n);
    value = std::move(text);
}
template <class E, std::enable_if_t<DataSerializeDetail::isByteText<E>, int> = 0>
void DataSerialize(DataReader& in, CopiedUString<E>& value)
{
    AutoUString<E> text(value.Encoding(), 0, 0);
    DataSerialize(in, text);
    value = text.Ref();
}

// ---- Optional values, containers, variants ----

// Declared together first so that each can hold any other.
template <class T>
void DataSerialize(DataWriter& out, const NullOr<T>& value);
template <class T>
void DataSerialize(DataReader& in, NullOr<T>& value);
template <class T>
void DataSerialize(DataWriter& out, const std::vector<T>& value);
template <class T>
void DataSerialize(DataReader& in, std::vector<T>& value);
template <class K, class V, class C, class A>
void DataSerialize(DataWriter& out, const std::map<K, V, C, A>& value);
template <class K, class V, class C, class A>
void DataSerialize(DataReader& in, std::map<K, V, C, A>& value);
template <class... Ts>
void DataSerialize(DataWriter& out, const boost::variant<Ts...>& value);
template <class... Ts>
void DataSerialize(DataReader& in, boost::variant<Ts...>& value);

// A bool, true when the value is absent, then the value's encoding when it is present.
template <class T>
void DataSerialize(DataWriter& out, const NullOr<T>& value)
{
    DataSerialize(out, value.IsNull());
    if (!value.IsNull())
        DataSerialize(out, value.Value());
}

template <class T>
void DataSerialize(DataReader& in, NullOr<T>& value)
{
    bool absent = false;
    DataSerialize(in, absent);
    if (absent) {
        value = NullOr<T>();
        return;
    }
    T read{};
    DataSerialize(in, read);
    value = NullOr<T>(read);
}

// The element count, then each element.
template <class C>
void DataSerializeContainer(DataWriter& out, const C& container)
{
    DataSerializeDetail::WriteCount(out, container.size());
    for (const auto& element : container)
        DataSerialize(out, element);
}

void DataSerialize(DataWriter& out, const std::vector<unsigned char>& value);
void DataSerialize(DataReader& in, std::vector<unsigned char>& value);

template <class T>
void DataSerialize(DataWriter& out, const std::vector<T>& value)
{
    DataSerializeContainer(out, value);
}

// Reads the count, then each element; the vector ends up holding exactly those elements.
template <class T>
void DataSerialize(DataReader& in, std::vector<T>& value)
{
    uint32_t count = 0;
    DataSerialize(in, count);
    DataSerializeDetail::RequireAvailable(in, count);
    std::vector<T> read;
    read.reserve(count < 1024 ? count : 1024);
    for (uint32_t i = 0; i < count; ++i) {
        read.emplace_back();
        DataSerialize(in, read.back());
    }
    value.swap(read);
}

template <class K, class V, class C, class A>
void DataSerialize(DataWriter& out, const std::map<K, V, C, A>& value)
{
    DataSerializeDetail::WriteCount(out, value.size());
    for (const auto& entry : value) {
        DataSerialize(out, entry.first);
        DataSerialize(out, entry.second);
    }
}

template <class K, class V, class C, class A>
void DataSerialize(DataReader& in, std::map<K, V, C, A>& value)
{
    uint32_t count = 0;
    DataSerialize(in, count);
    DataSerializeDetail::RequireAvailable(in, count);
    for (uint32_t i = 0; i < count; ++i) {
        K key{};
        DataSerialize(in, key);
        V mapped{};
        DataSerialize(in, mapped);
        value.insert(std::make_pair(std::move(key), std::move(mapped)));
    }
}

template <class... Ts>
void DataSerialize(DataWriter& out, const boost::variant<Ts...>& value)
{
    DataSerialize(out, static_cast<int32_t>(value.which()));
    boost::apply_visitor([&out](const auto& alternative) { DataSerialize(out, alternative); }, value);
}

namespace DataSerializeDetail {

template <class Variant>
void ReadAlternative(DataReader&, int32_t, Variant&)
{
}

template <class Variant, class T, class... Rest>
void ReadAlternative(DataReader& in, int32_t which, Variant& value)
{
    if (which != 0) {
        ReadAlternative<Variant, Rest...>(in, which - 1, value);
        return;
    }
    T alternative{};
    DataSerialize(in, alternative);
    value = std::move(alternative);
}

}  // namespace DataSerializeDetail

template <class... Ts>
void DataSerialize(DataReader& in, boost::variant<Ts...>& value)
{
    int32_t which = 0;
    DataSerialize(in, which);
    // A negative index would match no alternative and leave the rest of the stream unread.
    if (which < 0 || which >= static_cast<int32_t>(sizeof...(Ts)))
        ShowRequirementFailure("h/DataSerializeBoost", 112, "which < boost::mpl::size<types>::value");
    DataSerializeDetail::ReadAlternative<boost::variant<Ts...>, Ts...>(in, which, value);
}

// ---- Whole values ----

template <class T>
std::string DataSerialize(const T& value)
{
    std::string bytes;
    StringReceiver collect(bytes);
    DataSerialize(static_cast<DataWriter&>(collect), value);
    return bytes;
}

// One value from a stream.
template <class T>
T DataSerialize(DataReader& in)
{
    T value{};
    DataSerialize(in, value);
    return value;
}

// One value from the start of a byte range; bytes after it are ignored.
template <class T>
T DataSerialize(ConstData bytes)
{
    ConstDataReader reader(bytes);
    return DataSerialize<T>(static_cast<DataReader&>(reader));
}

// The encoding's bytes carried in a UTF-8 string object, unconverted.
template <class T>
AutoUString<UTF8> DataSerializeUTF8(const T& value)
{
    const std::string bytes = DataSerialize(value);
    const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
    return MakeUString(UStringRef<UTF8>(begin, begin + bytes.size()));
}
