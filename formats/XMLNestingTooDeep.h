#pragma once

// The failure of a tree builder given a document nested deeper than cMaximumXMLNestingDepth elements:
// an ExceptionPL in the form of the XML library's parse errors ("XML parsing error: ..."), with the line
// and column when the parser knows them.

#include <cstdint>

#include "formats/XMLHandler.h"

[[noreturn]] void ThrowXMLNestingTooDeep();
[[noreturn]] void ThrowXMLNestingTooDeep(uint64_t line, uint64_t column);
