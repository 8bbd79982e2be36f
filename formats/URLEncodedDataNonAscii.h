#pragma once
// Encoded URL data with a byte above 0x7F where the data must be ASCII.

#include "core/DebuggableException.h"

class URLEncodedDataNonAscii : public DebuggableException {};
