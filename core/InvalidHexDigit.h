#pragma once

#include "core/DebuggableException.h"

// A byte that is not a hexadecimal digit, or a text with an odd number of digits.
class InvalidHexDigit : public DebuggableException {};
