#pragma once

#include "core/DebuggableException.h"

// Text that breaks the rules of its fixed Unicode encoding (a malformed or truncated sequence, a surrogate
// or a value above U+10FFFF where none may stand).
class InvalidTextEncoding : public DebuggableException {};
