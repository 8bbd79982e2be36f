#pragma once

#include "core/DebuggableException.h"

// Standard notation was asked for a finite magnitude of 10^15 or more.
class TooLargeForStandardNotation : public DebuggableException {};
