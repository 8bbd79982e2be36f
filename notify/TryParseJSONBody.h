#pragma once

// TryParseJSONBody: a plug-in request's body read as one JSON document, inflated first when its
// "Content-Encoding" is "deflate" (any case). Outside input, so bounded: at most 16 MiB of JSON text after
// inflation (NotificationBodyTooLarge) and 64 levels of nesting (InvalidJSON), checked while streaming,
// before the text or the tree grows past them.

#include <cstdint>

#include "core/ConstData.h"
#include "core/SharingPtr.h"
#include "formats/JSONValue.h"
#include "http/server/HTTPPlugInInterface.h"
#include "text/ExceptionPL.h"

constexpr uint64_t cMaxJSONBodyBytes = 16u * 1024 * 1024;
constexpr uint32_t cMaxJSONBodyDepth = 64;

class NotificationBodyTooLarge : public ExceptionPL {
public:
    NotificationBodyTooLarge() : ExceptionPL(U8("The JSON body exceeds 16 MiB.")) {}
};

// An empty pointer for a body without any byte; malformed JSON, a bad zlib stream or a bound passed throws.
SharingPtr<JSONValue> TryParseJSONBody(HTTPPlugInInterface& channel);

// The same bounds over bytes already held (inflated first when deflated is set); empty input throws
// NoJSONValue.
SharingPtr<JSONValue> ParseBoundedJSON(ConstData bytes, bool deflated);
