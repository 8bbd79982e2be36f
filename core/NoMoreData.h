#pragma once

#include "core/DebuggableException.h"

// A reader finished before a demanded amount was read.
class NoMoreData : public DebuggableException {};
