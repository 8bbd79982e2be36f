#pragma once

#include "core/DebuggableException.h"

// A push onto a fixed-capacity stack that is full.
class StackFull : public DebuggableException {};
