#pragma once

#include "core/DebuggableException.h"

// A CR not followed by LF where only CR LF or LF may end a line.
class BareCarriageReturn : public DebuggableException {};
