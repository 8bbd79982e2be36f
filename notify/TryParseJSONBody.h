#pragma once

// TryParseJSONBody: a plug-in request's body read as one JSON document, inflated first when its
// "Content-Encoding" is "deflate" (any case). Outside input, so bounded: at most 16 MiB of JSON text after
// inflation (NotificationBodyTooLarge) and 64 levels of nesting (InvalidJSON), checked while streaming,
// before the text or the tree grows past them.

#include <cstdint>
#include <functional>

#include "core/ByteBudget.h"
#include "core/ConstData.h"
#include "core/SharingPtr.h"
#include "formats/JSONValue.h"
#include "http/server/plugin/HTTPPlugInInterface.h"
#include "text/ExceptionPL.h"

constexpr uint64_t cMaxJSONBodyBytes = 16u * 1024 * 1024;
constexpr uint32_t cMaxJSONBodyDepth = 64;

// What one value or key of a parsed tree is counted as beyond its text: a node, its shared pointer and its
// place in the parent's list or map, on a 64-bit heap.
constexpr uint64_t cJSONNodeCost = 96;

class NotificationBodyTooLarge : public ExceptionPL {
public:
    NotificationBodyTooLarge() : ExceptionPL(U8("The JSON body exceeds 16 MiB.")) {}
    explicit NotificationBodyTooLarge(const UStringRef<UTF8>& why) : ExceptionPL(why) {}
};


// An empty pointer for a body without any byte; malformed JSON, a bad zlib stream or a bound passed throws.
// With a reservation, the body's text and tree are reserved in it as they grow (NotificationBodyTooLarge
// once its budget refuses).
SharingPtr<JSONValue> TryParseJSONBody(HTTPPlugInInterface& channel, BudgetReservation* reservation = nullptr);

// The body of a JSON plug-in's request, read by `read` into what the plug-in takes from it. A body the sender
// got wrong is answered here, as one thing for every JSON road: 413 with an empty body past the bound (by
// Content-Length before anything is read, or while inflating), 400 with an empty body for anything else
// that fails (no body, malformed or badly deflated JSON, the wrong shape), each logged at "critical" with
// the plug-in, the sender's address and the reason. The body's text and cJSONNodeCost for every value and
// key of its tree are reserved in HeldBodiesBudget() as they grow (413 once it refuses), and held until the
// tree is gone. False when so answered; the transport's aborts and time-outs pass on.
bool ReadJSONBody(HTTPPlugInInterface& channel, const UStringRef<UTF8>& plugIn,
                  const std::function<void(const SharingPtr<JSONValue>&)>& read);

// The same bounds over bytes already held (inflated first when deflated is set); empty input throws
// NoJSONValue. Not counted in HeldBodiesBudget(): its callers read one message at a time per connection of
// the parent's.
SharingPtr<JSONValue> ParseBoundedJSON(ConstData bytes, bool deflated);
