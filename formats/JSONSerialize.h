#pragma once
// JSONSerialize: the overload family that maps values and records to and from JSON, one name for both
// directions:
//   save  JSONSerialize(JSONWriter&, value)                      writes the value
//   load  JSONSerialize(const SharingPtr<JSONValue>&, value&)    reads it out of a parsed tree
// A record's shape is written once as a template over the archive (JSONWriter or const SharingPtr<JSONValue>):
//
//   template <class Archive> void JSONSerialize(Archive& ar, Record& r)
//   { BeginObject(ar); JSONSerialize(ar, "id", r.id); JSONSerialize(ar, "name", r.name); EndObject(ar); }
//
// Saving writes the members in that order; loading needs every named member (in any order), ignores others,
// and stops at the first missing (NoSuchJSONValue) or mistyped (JSONTypeMismatch) one, leaving the members
// before it loaded. Integer loaders take only JSONInteger nodes and check the target's range
// (NumeralTooLarge); savers never write an integer above 2^63 - 1, so everything written reads back.
//
// The JSON form of digests lives with the digest type in crypto/.

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/ConstDataOfCapacity.h"
#include "core/ManyVersion.h"
#include "core/NullOr.h"
#include "core/NumeralTooLarge.h"
#include "core/SharingPtr.h"
#include "formats/JSONParser.h"
#include "formats/JSONValue.h"
#include "formats/JSONWriter.h"
#include "formats/URL.h"
#include "platform/FileLocation.h"
#include "text/AutoUString.h"
#include "text/CopiedUString.h"
#include "text/SharedUString.h"
#include "text/UStringBuilder.h"
#include "text/UStringRef.h"
#include "text/time/Instant.h"
#include "text/time/TimeObject.h"

using JSONArchive = const SharingPtr<JSONValue>;

// ---- Archive operations ----

inline void BeginObject(JSONWriter& ar) { ar.BeginObject(); }
// Checks that the value is an object (JSONTypeMismatch otherwise).
void BeginObject(const SharingPtr<JSONValue>& ar);
inline void EndObject(JSONWriter& ar) { ar.EndObject(); }
inline void EndObject(const SharingPtr<JSONValue>&) {}

// The member named key; NoSuchJSONValue when there is none, JSONTypeMismatch when ar is not an object.
const SharingPtr<JSONValue>& JSONMember(const SharingPtr<JSONValue>& ar, const UStringRef<UTF8>& key);
const SharingPtr<JSONValue>& JSONMember(const SharingPtr<JSONValue>& ar, const char* key);

// ---- Strings, booleans, locations, URLs ----

void JSONSerialize(JSONWriter& ar, const UStringRef<UTF8>& value);
void JSONSerialize(JSONWriter& ar, const AutoUString<UTF8>& value);
void JSONSerialize(JSONWriter& ar, const SharedUString<UTF8>& value);
void JSONSerialize(JSONWriter& ar, const CopiedUString<UTF8>& value);
void JSONSerialize(const SharingPtr<JSONValue>& ar, AutoUString<UTF8>& value);
void JSONSerialize(const SharingPtr<JSONValue>& ar, SharedUString<UTF8>& value);
void JSONSerialize(const SharingPtr<JSONValue>& ar, CopiedUString<UTF8>& value);

template <unsigned N>
void JSONSerialize(JSONWriter& ar, const USAsciiStringOfCapacity<N>& value)
{
    ar.WriteString(UStringRef<UTF8>(value.Start(), value.Start() + value.Length()));
}

void JSONSerialize(JSONWriter& ar, bool value);
void JSONSerialize(const SharingPtr<JSONValue>& ar, bool& value);

// The location's UTF-8 path.
void JSONSerialize(JSONWriter& ar, const FileLocation& value);
void JSONSerialize(const SharingPtr<JSONValue>& ar, FileLocation& value);

// The URL's text as stored.
void JSONSerialize(JSONWriter& ar, const URL& value);
void JSONSerialize(const SharingPtr<JSONValue>& ar, URL& value);

// ---- Integers and enumerations ----

// Writes the value as a signed 64-bit decimal; a value above 2^63 - 1 throws NumeralTooLarge unwritten.
template <class T>
void JSONSaveInteger(JSONWriter& ar, T value)
{
    static_assert(std::is_integral<T>::value, "integers only");
    if (std::is_unsigned<T>::value && static_cast<uint64_t>(value) > static_cast<uint64_t>(INT64_MAX))
        throw NumeralTooLarge();
    ar.WriteInteger(static_cast<long long>(value));
}

// A JSONInteger within T's range; NumeralTooLarge outside it.
template <class T>
void JSONLoadInteger(const SharingPtr<JSONValue>& ar, T& value)
{
    static_assert(std::is_integral<T>::value, "integers only");
    const int64_t v = Get<JSONInteger>(*ar).value;
    if (std::is_unsigned<T>::value) {
        if (v < 0 || static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
            throw NumeralTooLarge();
    } else if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
               v > static_cast<int64_t>(std::numeric_limits<T>::max())) {
        throw NumeralTooLarge();
    }
    value = static_cast<T>(v);
}

template <class T>
using IfJSONInteger = std::enable_if_t<std::is_integral<T>::value && !std::is_same<T, bool>::value, int>;

template <class T, IfJSONInteger<T> = 0>
void JSONSerialize(JSONWriter& ar, T value)
{
    JSONSaveInteger(ar, value);
}
template <class T, IfJSONInteger<T> = 0>
void JSONSerialize(const SharingPtr<JSONValue>& ar, T& value)
{
    JSONLoadInteger(ar, value);
}

// An enumeration as its value in one unsigned byte (0 to 255).
template <class E>
void JSONSerializeEnum(JSONWriter& ar, E value)
{
    JSONSaveInteger<unsigned char>(ar, static_cast<unsigned char>(value));
}
template <class E>
void JSONSerializeEnum(const SharingPtr<JSONValue>& ar, E& value)
{
    unsigned char byte = 0;
    JSONLoadInteger<unsigned char>(ar, byte);
    value = static_cast<E>(byte);
}

template <class E, std::enable_if_t<std::is_enum<E>::value, int> = 0>
void JSONSerialize(JSONWriter& ar, E value)
{
    JSONSerializeEnum(ar, value);
}
template <class E, std::enable_if_t<std::is_enum<E>::value, int> = 0>
void JSONSerialize(const SharingPtr<JSONValue>& ar, E& value)
{
    JSONSerializeEnum(ar, value);
}

// ---- Times and versions ----

// Microseconds as a signed 64-bit number.
void JSONSerialize(JSONWriter& ar, Instant value);
void JSONSerialize(const SharingPtr<JSONValue>& ar, Instant& value);
// The RFC 822 style text with the zone.
void JSONSerialize(JSONWriter& ar, const TimeObject& value);
void JSONSerialize(const SharingPtr<JSONValue>& ar, TimeObject& value);
// Dotted text.
void JSONSerialize(JSONWriter& ar, const ManyVersion& value);
void JSONSerialize(const SharingPtr<JSONValue>& ar, ManyVersion& value);

// ---- Optional values and containers ----

// Declared together first so that each can hold any other (a NullOr of a vector, a vector of sets, ...).
template <class T>
void JSONSerialize(JSONWriter& ar, const NullOr<T>& value);
template <class T>
void JSONSerialize(const SharingPtr<JSONValue>& ar, NullOr<T>& value);
template <class T>
void JSONSerialize(JSONWriter& ar, const NullOrConstRef<T>& value);
template <class T>
void JSONSerialize(JSONWriter& ar, const std::vector<T>& value);
template <class T>
void JSONSerialize(const SharingPtr<JSONValue>& ar, std::vector<T>& value);
template <class T>
void JSONSerialize(JSONWriter& ar, const std::set<T>& value);
template <class T>
void JSONSerialize(const SharingPtr<JSONValue>& ar, std::set<T>& value);

template <class T>
void JSONSerialize(JSONWriter& ar, const NullOr<T>& value)
{
    if (value.IsNull())
        ar.WriteNull();
    else
        JSONSerialize(ar, value.Value());
}
template <class T>
void JSONSerialize(const SharingPtr<JSONValue>& ar, NullOr<T>& value)
{
    if (ar->IsNull()) {
        value.Reset();
        return;
    }
    T loaded{};
    JSONSerialize(ar, loaded);
    value = NullOr<T>(std::move(loaded));
}
template <class T>
void JSONSerialize(JSONWriter& ar, const NullOrConstRef<T>& value)
{
    if (value.IsNull())
        ar.WriteNull();
    else
        JSONSerialize(ar, value.Value());
}

template <class C>
void JSONSaveContainer(JSONWriter& ar, const C& container)
{
    ar.BeginArray();
    for (const auto& element : container)
        JSONSerialize(ar, element);
    ar.EndArray();
}

namespace JSONSerializeDetail {
template <class T>
void AddElement(std::vector<T>& c, T&& e) { c.push_back(std::move(e)); }
template <class T>
void AddElement(std::set<T>& c, T&& e) { c.insert(std::move(e)); }
}  // namespace JSONSerializeDetail

// Appends to a vector, inserts into a set; the container is not emptied first.
template <class C>
void JSONLoadContainer(const SharingPtr<JSONValue>& ar, C& container)
{
    const JSONArray& array = Get<JSONArray>(*ar);
    for (const SharingPtr<JSONValue>& element : array.values) {
        typename C::value_type loaded{};
        JSONSerialize(element, loaded);
        JSONSerializeDetail::AddElement(container, std::move(loaded));
    }
}

template <class T>
void JSONSerialize(JSONWriter& ar, const std::vector<T>& value)
{
    JSONSaveContainer(ar, value);
}
template <class T>
void JSONSerialize(const SharingPtr<JSONValue>& ar, std::vector<T>& value)
{
    JSONLoadContainer(ar, value);
}
template <class T>
void JSONSerialize(JSONWriter& ar, const std::set<T>& value)
{
    JSONSaveContainer(ar, value);
}
template <class T>
void JSONSerialize(const SharingPtr<JSONValue>& ar, std::set<T>& value)
{
    JSONLoadContainer(ar, value);
}

// ---- Members ----

template <class T>
void JSONSerialize(JSONWriter& ar, const UStringRef<UTF8>& key, const T& value)
{
    ar.AddKey(key);
    JSONSerialize(ar, value);
}
template <class T>
void JSONSerialize(JSONWriter& ar, const char* key, const T& value)
{
    ar.AddKey(UStringRef<UTF8>(reinterpret_cast<const uint8_t*>(key),
                               reinterpret_cast<const uint8_t*>(key) + std::char_traits<char>::length(key)));
    JSONSerialize(ar, value);
}
template <class T>
void JSONSerialize(const SharingPtr<JSONValue>& ar, const UStringRef<UTF8>& key, T& value)
{
    JSONSerialize(JSONMember(ar, key), value);
}
template <class T>
void JSONSerialize(const SharingPtr<JSONValue>& ar, const char* key, T& value)
{
    JSONSerialize(JSONMember(ar, key), value);
}

// ---- Whole documents ----

template <class T>
AutoUString<UTF8> JSONSerialize(const T& value)
{
    UStringBuilder<UTF8> builder;
    JSONWriter writer(builder);
    writer.BeginDocument();
    JSONSerialize(writer, value);
    writer.EndDocument();
    return builder.Finish();
}

// Throws what the parser throws for text that is not JSON, and what loading throws.
template <class T>
T JSONDeserialize(const UStringRef<UTF8>& text)
{
    T value{};
    JSONSerialize(ParseJSONToTree(text), value);
    return value;
}
