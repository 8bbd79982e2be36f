#pragma once
// A structured header value that cannot be read: a lexeme beginning with a byte of no class, or a
// Content-Type token after a special character that cannot precede it.

#include "core/DebuggableException.h"

class InvalidMIMEData : public DebuggableException {};
