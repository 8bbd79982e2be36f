#pragma once

// EncodingCast<To>(value): the same units under another type, nothing converted. The forms:
//   const char* / const unsigned char*  -> UStringRef<UTF8>, UStringRef<Local8Bit>  (up to the first zero unit)
//   pointer to 16-bit units             -> UStringRef<UTF16>                       (up to the first zero unit)
//   ConstData                           -> UStringRef<UTF8>, <Local8Bit>, <Latin1>, <USAscii>
//                                          (<IANANamedTextEncoding> in text/IANANamedTextEncoding.h)
//   a text of an 8-bit encoding         -> ConstData
//   std::string                         -> UStringRef<UTF8>, UStringRef<Local8Bit>
//   a UTF-8 or local 8-bit text         -> std::string (a copy of the bytes)
// A null pointer gives the null view. Any other pair does not compile.

#include <cstring>
#include <string>
#include <type_traits>

#include "core/ConstData.h"
#include "text/UStringRef.h"

namespace UTextDetail {

template <class E>
constexpr bool isCharTextEncoding = std::is_same<E, UTF8>::value || std::is_same<E, Local8Bit>::value;

template <class E>
constexpr bool isByteRangeEncoding = isCharTextEncoding<E> || std::is_same<E, Latin1>::value ||
                                     std::is_same<E, USAscii>::value;

// The caster is chosen by the source type with arrays and pointers taken as pointers to const units.
template <class From, class D = std::decay_t<From>>
struct CastKey {
    using type = D;
};
template <class From, class T>
struct CastKey<From, T*> {
    using type = const T*;
};

template <class P>
constexpr bool isCharPointer = std::is_same<P, const char*>::value || std::is_same<P, const unsigned char*>::value;

template <class P>
constexpr bool isUnit16Pointer = std::is_same<P, const uint16_t*>::value || std::is_same<P, const char16_t*>::value;

template <class T, bool = UTextAccess<T>::isText>
struct TextUnitWidth {
    static constexpr std::size_t value = 0;
};
template <class T>
struct TextUnitWidth<T, true> {
    static constexpr std::size_t value = sizeof(UnitOf<typename UTextAccess<T>::Encoding>);
};

template <class To>
UStringRef<To> ViewOfBytes(const void* begin, std::size_t length) {
    using Unit = UnitOf<To>;
    const auto* b = static_cast<const Unit*>(begin);
    return UStringRef<To>(b, b + length);
}

}  // namespace UTextDetail

// Left undefined: a cast without a form below is a compile error.
template <class To, class From, class = void>
struct EncodingCaster;

// The target may also be named as the view type: EncodingCast<UStringRef<Local8Bit>>(text).
template <class E, class From>
struct EncodingCaster<UStringRef<E>, From> : EncodingCaster<E, From> {};

template <class To, class P>
struct EncodingCaster<To, P, std::enable_if_t<UTextDetail::isCharTextEncoding<To> && UTextDetail::isCharPointer<P>>> {
    static UStringRef<To> Cast(P text) {
        if (!text) return UStringRef<To>();
        return UTextDetail::ViewOfBytes<To>(text, std::strlen(reinterpret_cast<const char*>(text)));
    }
};

template <class P>
struct EncodingCaster<UTF16, P, std::enable_if_t<UTextDetail::isUnit16Pointer<P>>> {
    static UStringRef<UTF16> Cast(P text) {
        if (!text) return UStringRef<UTF16>();
        const auto* begin = reinterpret_cast<const uint16_t*>(text);
        const uint16_t* end = begin;
        while (*end) ++end;
        return UStringRef<UTF16>(begin, end);
    }
};

template <class To, class D>
struct EncodingCaster<To, D,
                      std::enable_if_t<UTextDetail::isByteRangeEncoding<To> &&
                                       (std::is_same<D, ConstData>::value || std::is_same<D, Data>::value)>> {
    static UStringRef<To> Cast(ConstData data) {
        using Unit = UnitOf<To>;
        return UStringRef<To>(reinterpret_cast<const Unit*>(data.m_begin), reinterpret_cast<const Unit*>(data.m_end));
    }
};

template <class T>
struct EncodingCaster<ConstData, T, std::enable_if_t<UTextDetail::TextUnitWidth<T>::value == 1>> {
    static ConstData Cast(const T& text) {
        const auto ref = UTextAccess<T>::Ref(text);
        return ConstData(reinterpret_cast<const unsigned char*>(ref.begin()),
                         reinterpret_cast<const unsigned char*>(ref.end()));
    }
};

template <class To>
struct EncodingCaster<To, std::string, std::enable_if_t<UTextDetail::isCharTextEncoding<To>>> {
    static UStringRef<To> Cast(const std::string& text) { return UTextDetail::ViewOfBytes<To>(text.data(), text.size()); }
};

template <class T>
struct EncodingCaster<std::string, T, std::enable_if_t<UTextDetail::TextUnitWidth<T>::value == 1>> {
    static_assert(UTextDetail::isCharTextEncoding<typename UTextAccess<T>::Encoding>,
                  "only UTF-8 and local 8-bit text is relabelled as std::string");
    static std::string Cast(const T& text) {
        const auto ref = UTextAccess<T>::Ref(text);
        return std::string(reinterpret_cast<const char*>(ref.begin()), ref.SizeInUnits());
    }
};


template <class To, class From>
auto EncodingCast(const From& value)
    -> decltype(EncodingCaster<To, typename UTextDetail::CastKey<From>::type>::Cast(value)) {
    return EncodingCaster<To, typename UTextDetail::CastKey<From>::type>::Cast(value);
}

// The bytes of a std::string as raw bytes that are not text.
inline UStringRef<Binary8Bit> MakeBinary8BitRef(const std::string& bytes) {
    return UTextDetail::ViewOfBytes<Binary8Bit>(bytes.data(), bytes.size());
}
