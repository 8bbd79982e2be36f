#pragma once

#include "core/DebuggableException.h"

// A size whose increment, or a 64-bit value that must be narrowed to 32 bits, does not fit.
class RequiredValueWouldOverflow : public DebuggableException {};
