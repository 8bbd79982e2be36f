#pragma once

#include "core/DebuggableException.h"

// Thrown for a byte put into a full Buffer.
class DataOverflow : public DebuggableException {};
