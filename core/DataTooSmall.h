#pragma once

#include "core/DebuggableException.h"

// A writable range too short for what is written into it.
class DataTooSmall : public DebuggableException {};
