#pragma once

#include "core/DebuggableException.h"

// A text that the grammar of the time or interval language rejects.
class ParsingFailure : public DebuggableException {};
