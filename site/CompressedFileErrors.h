#pragma once
// The errors of the compressed-file format ("##SC001", a CRC-32 and one zlib stream).

#include "core/DebuggableException.h"
#include "formats/FormatError.h"

// The first eight bytes are not the compressed-file signature.
class FileStartingBytesNotRecognized : public FormatError {};
// A reader inflated more than the limit its user set.
class UntrustedByteLimitExceeded : public DebuggableException {};
