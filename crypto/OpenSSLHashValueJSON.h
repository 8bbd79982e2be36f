#pragma once
// The JSON form of a digest (formats/JSONSerialize.h): an object with "algorithm" (the algorithm's name)
// and then "value" (the digest in lower-case hexadecimal). Loading needs both as strings; an unknown
// algorithm or bad hexadecimal text throws what MakeOpenSSLHashValueFromHex throws.

#include "crypto/OpenSSLHashValue.h"
#include "formats/JSONSerialize.h"

void JSONSerialize(JSONWriter& ar, const OpenSSLHashValue& value);
void JSONSerialize(const SharingPtr<JSONValue>& ar, OpenSSLHashValue& value);
