#pragma once

#include "text/ExceptionPL.h"

// A ListPL enumeration went past the last element.
class NoMoreItemsException : public ExceptionPL {
public:
    NoMoreItemsException() : ExceptionPL(U8("A ListPL iterator walked off the end of the list.")) {}
};
