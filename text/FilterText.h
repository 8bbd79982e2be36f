#pragma once

// The text forms of core's filter helpers: UTF-8 text run through a DataFilter, and bytes as lower-case
// hexadecimal UTF-8 text. They live here, not beside the byte forms in core/, because they return text.

#include "core/ConstData.h"
#include "core/DataFilter.h"
#include "text/AutoUString.h"
#include "text/UStringRef.h"

// The text's bytes run through the filter (flushed at the end); the output is taken as UTF-8 unchecked.
AutoUString<UTF8> ApplyFilter(const UStringRef<UTF8>& text, DataFilter& filter);

// Two lower-case hexadecimal digits per byte, high digit first.
AutoUString<UTF8> HexEncodeU(ConstData data);
