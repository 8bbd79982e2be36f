#pragma once

#include "text/ExceptionPL.h"

// An operation that only makes sense on text (whitespace trimming, UTF-16 conversion of bytes that are not
// UTF-16) was asked of raw bytes.
class BinaryManipulationNotSupported : public ExceptionPL {
public:
    BinaryManipulationNotSupported();
};
