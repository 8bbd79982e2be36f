#pragma once

#include "core/DebuggableException.h"

// Bytes pushed back exceed the free part of a PushBackDataReader's buffer.
class PushBackBufferOverflow : public DebuggableException {};
