#pragma once

// Cutting exactly one DER element (identifier, length, contents) off a stream without reading past it, so
// the bytes can go to the crypto library's decoder and the stream stays at the next element. Only definite
// lengths of one to four length bytes are taken.
//
// Upward link: the refusal is the crypto layer's ASN1Decode_Failed, an OpenSSLError that core/ cannot
// see. The crypto layer installs a thrower for it with SetASN1DecodeFailureThrower when it starts; until
// then (and in core's tests) ASN1ElementRefused is thrown.

#include <cstdint>

#include "core/DataReader.h"
#include "core/DebuggableException.h"
#include "core/ExpandableBuffer.h"

// The refusal thrown while no thrower is installed.
class ASN1ElementRefused : public DebuggableException {};

// Must throw; it is called for an indefinite length, more than four length bytes, or an element too long
// to be held. Null puts the default back.
using ASN1DecodeFailureThrower = void (*)();
void SetASN1DecodeFailureThrower(ASN1DecodeFailureThrower thrower);

// Appends the whole element, byte for byte as it was in the stream, to the buffer (which the caller gives
// empty). The storage grows as content bytes arrive, never on the length field's word alone. A stream
// that ends inside the element throws NoMoreData.
void ReadASN1(DataReader& reader, ExpandableBuffer<512>& buffer);

// Reads the length octets only (the identifier already read) and returns the content length.
uint32_t ReadASN1Length(DataReader& reader);
