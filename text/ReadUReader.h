#pragma once

// All the bytes of a reader as UTF-8 text, taken as UTF-8 without checking.

#include "core/DataReader.h"
#include "text/AutoUString.h"

AutoUString<UTF8> ReadUReader(DataReader& reader);
