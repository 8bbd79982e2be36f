#pragma once
// BomEater: which Unicode encoding the first bytes of a file declare. The marks are tried in this order, the
// first that the data starts with winning: UTF-8 (EF BB BF), UTF-32LE (FF FE 00 00), UTF-32BE (00 00 FE FF),
// UTF-16LE (FF FE), UTF-16BE (FE FF); the UTF-32 little-endian mark is tried before the UTF-16 one it begins
// with. Never fails: data shorter than a mark simply does not match it.

#include "core/ConstData.h"
#include "text/IANANamedTextEncoding.h"
#include "text/UStringRef.h"

// The data after the mark, labelled with the mark's encoding; without a mark, all of the data labelled with
// the fallback.
UStringRef<IANANamedTextEncoding> BomEater(ConstData data, const IANANamedTextEncoding& fallback);
