#pragma once

#include "core/DebuggableException.h"

// Thrown for a BufferFiller that receives bytes without an attached buffer or filter.
class NullBufferFiller : public DebuggableException {};
