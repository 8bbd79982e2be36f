#pragma once

// The one "Range" form the file road serves (bytes=first-last, or first-), and the 416 answer to a range
// that names no byte of the file.

#include "core/DebuggableException.h"
#include "http/server/loop/AsyncDataReader.h"
#include "http/server/HTTPHeaders.h"
#include "http/server/HTTPResponse.h"

class InvalidRange : public DebuggableException {};

// {first, last} from the request's "Range"; {0, 2^64 - 1} when absent. Throws InvalidRange when first is
// above last, and the numeral errors for forms that are not a single decimal range. given (when not null)
// tells whether a range was read.
ByteRange ParseRangeHeader(const HTTPHeaders& headers, bool* given = nullptr);

// 416 with the "Content-Range" that names the file's length.
HTTPResponse RangeNotSatisfiable(uint64_t length);
