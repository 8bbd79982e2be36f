#pragma once

#include "core/DebuggableException.h"

// Thrown for a fixed-capacity copy given more bytes than it holds.
class ConstDataCapacityExceeded : public DebuggableException {};
