#pragma once

#include "core/DebuggableException.h"

// The text is empty or holds a byte that is not a digit of the radix.
class NotANumeral : public DebuggableException {};
