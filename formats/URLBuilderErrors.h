#pragma once
// The failures of the URL builders.

#include "core/DebuggableException.h"
#include "formats/URLEncodedDataNonAscii.h"

// URLBuilder::Path(const char*) with a byte above 0x7F.
class URLPathNonAscii : public DebuggableException {};
// URLPathBuilder::Add(ConstData) or Add(const char*) with a byte above 0x7F.
class URLPathBuilderaNonAscii : public DebuggableException {};
// URLBuilder::Host with text that is neither a registered name (unreserved, sub-delimiters and escapes)
// nor a bracketed IP literal, so that it cannot change the structure of the URL written.
class URLInvalidHost : public DebuggableException {};
