#pragma once

// IANANamedTextEncoding: an encoding named at run time by its IANA character-set name, kept by value in
// at most 48 bytes. Unlike the tags it carries data; it is the encoding value of
// UStringRef<IANANamedTextEncoding> and of the owning strings of that encoding. The empty name is allowed:
// raw bytes relabelled as text carry it.
//
// Two names denote the same encoding when their canonical forms (lowered, then mapped through a small
// alias table of the US-ASCII and ISO-8859-1 aliases) are equal; nothing else is folded, so "UTF-8" and
// "UTF8" differ.

#include "core/ConstData.h"
#include "core/ConstDataOfCapacity.h"
#include "core/DebuggableException.h"
#include "text/EncodingCast.h"
#include "text/TextEncodings.h"
#include "text/UStringRef.h"

class IANANamedTextEncoding {
public:
    static constexpr unsigned maxNameLength = 48;

    IANANamedTextEncoding() = default;
    // Copies the name; a name longer than 48 bytes throws ConstDataCapacityExceeded.
    explicit IANANamedTextEncoding(ConstData name) : m_name(name) {}

    ConstData Name() const { return m_name.AsConstData(); }

private:
    ConstDataOfCapacity<maxNameLength> m_name;
};

template <>
struct EncodingUnit<IANANamedTextEncoding> {
    using type = uint8_t;
};

// ConstData -> UStringRef<IANANamedTextEncoding>: the same bytes, labelled with an empty name.
template <class D>
struct EncodingCaster<IANANamedTextEncoding, D,
                      std::enable_if_t<std::is_same<D, ConstData>::value || std::is_same<D, Data>::value>> {
    static UStringRef<IANANamedTextEncoding> Cast(ConstData data) {
        return UStringRef<IANANamedTextEncoding>(data.m_begin, data.m_end, IANANamedTextEncoding());
    }
};

// An encoding tag without an IANA name was asked for one.
class NoIANANameForEncoding : public DebuggableException {};

// The canonical form of a name: ASCII letters lowered, then a known alias replaced by its canonical name.
IANANamedTextEncoding NormalizeIANAEncoding(const IANANamedTextEncoding& encoding);

// Whether two names denote the same encoding: their canonical forms are equal ignoring ASCII case. Two
// empty names are equal.
bool operator==(const IANANamedTextEncoding& a, const IANANamedTextEncoding& b);
inline bool operator!=(const IANANamedTextEncoding& a, const IANANamedTextEncoding& b) { return !(a == b); }

// The IANA names of the fixed Unicode encodings; UTF-16 and UTF-32 name the machine's byte order.
template <class E>
IANANamedTextEncoding IANAEncodingName(const E& encoding);

template <>
IANANamedTextEncoding IANAEncodingName<UTF8>(const UTF8&);
template <>
IANANamedTextEncoding IANAEncodingName<UTF16>(const UTF16&);
template <>
IANANamedTextEncoding IANAEncodingName<UTF32>(const UTF32&);
