#pragma once

// Encoding tags: empty types that label text and fix its code unit. A UTF-8 text and a local 8-bit text
// are different types, so converting between them is always an explicit call.
//
// UnitOf<E> is the code unit of encoding E. Encodings that carry a value (IANANamedTextEncoding) add their
// own EncodingUnit specialisation next to their definition.

#include <cstdint>

struct UTF8 {};        // UTF-8
struct UTF16 {};       // UTF-16 code units in the machine's byte order
struct UTF32 {};       // UTF-32
struct Latin1 {};      // ISO-8859-1
struct USAscii {};     // US-ASCII
struct Local8Bit {};   // the machine's local 8-bit encoding
struct Binary8Bit {};  // raw bytes that are not text

template <class E>
struct EncodingUnit;

template <> struct EncodingUnit<UTF8> { using type = uint8_t; };
template <> struct EncodingUnit<UTF16> { using type = uint16_t; };
template <> struct EncodingUnit<UTF32> { using type = uint32_t; };
template <> struct EncodingUnit<Latin1> { using type = uint8_t; };
template <> struct EncodingUnit<USAscii> { using type = uint8_t; };
template <> struct EncodingUnit<Local8Bit> { using type = char; };
template <> struct EncodingUnit<Binary8Bit> { using type = uint8_t; };

template <class E>
using UnitOf = typename EncodingUnit<E>::type;
