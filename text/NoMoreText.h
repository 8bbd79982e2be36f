#pragma once

#include "core/DebuggableException.h"

// Thrown by a text reader asked to fill more units than its text still holds.
class NoMoreText : public DebuggableException {};
