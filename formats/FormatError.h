#pragma once
// Malformed serialised or structured data. Carries nothing: its text is its class name.

#include "core/DebuggableException.h"

class FormatError : public DebuggableException {};
