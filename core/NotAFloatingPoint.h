#pragma once

#include "core/DebuggableException.h"

// The text is not a floating-point numeral.
class NotAFloatingPoint : public DebuggableException {};
