#pragma once

#include "core/DebuggableException.h"

// The numeral's value does not fit the destination type.
class NumeralTooLarge : public DebuggableException {};
