#pragma once
// The failures of multipart writing.

#include "core/DebuggableException.h"

// A boundary that is empty, longer than 70 bytes, ends with a space or holds a byte RFC 2046 does not allow.
class BadMultipartBoundary : public DebuggableException {};
// A part being written holds a delimiter of its body's boundary; the writer has chosen a new boundary.
class PartContainsPartBoundary : public DebuggableException {};
// Text given as one line holds a CR or LF byte.
class LineContainsLineBreak : public DebuggableException {};
