#pragma once

#include "core/DebuggableException.h"

// A read-only range too short for what is read from it.
class ConstDataTooSmall : public DebuggableException {};
