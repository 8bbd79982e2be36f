#pragma once

// The client's forced crypto mode: setting "FipsMode" of component "KIVClient", section "Cryptography", read
// from the client settings store. It is ClientFipsModeConfiguration's reader from the start.

#include <string>

#include "core/NullOr.h"

// The stored value, absent when the setting does not exist.
NullOr<std::string> ReadClientFipsModeSetting();
