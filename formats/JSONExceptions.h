#pragma once
// The JSON family's exceptions. They carry nothing and are told apart by type; their text is the class name.

#include "core/DebuggableException.h"

// Get<T> on a node of another kind, or a loaded value of the wrong kind.
class JSONTypeMismatch : public DebuggableException {};
// AddValue on anything but an array.
class CannotAddJSONValue : public DebuggableException {};
// AddPair on anything but an object.
class CannotAddJSONPair : public DebuggableException {};
// A keyed read of an object member that is missing.
class NoSuchJSONValue : public DebuggableException {};
// The tree builder has no value to return, or no key for a member.
class NoJSONValue : public DebuggableException {};
// Text outside the accepted grammar, or nested deeper than the parser allows.
class InvalidJSON : public DebuggableException {};
