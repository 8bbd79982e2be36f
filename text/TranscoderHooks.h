#pragma once

// The extension hooks of the fixed-encoding transcoders. Before a transcoder applies its standard rule to
// a sequence the rule cannot produce for the target (a UTF-8 encoded surrogate or a four-byte sequence
// into UTF-16, a surrogate pair into UTF-8), it asks TranscodedUnitCountIs<N> for each count N in a fixed
// order and, at the first true answer, emits TranscodedUnit<..., N, 0> to <..., N, N-1> instead. The
// arguments are the target and source encoding values followed by the 1 to 4 source units of the sequence.
//
// These generic forms are the only ones in the system: every count is declined, so the standard rule (or
// the failure where there is none) always applies. A specialisation for one pair could give chosen
// sequences another translation.

#include "text/InvalidTextEncoding.h"

template <unsigned N, class To, class From, class SourceUnit, class... MoreSourceUnits>
bool TranscodedUnitCountIs(const To&, const From&, SourceUnit, MoreSourceUnits...)
{
    static_assert(N >= 1 && N <= 4 && sizeof...(MoreSourceUnits) <= 3, "1 to 4 units each way");
    return false;
}

template <class TargetUnit, unsigned N, unsigned I, class To, class From, class SourceUnit, class... MoreSourceUnits>
TargetUnit TranscodedUnit(const To&, const From&, SourceUnit, MoreSourceUnits...)
{
    static_assert(I < N, "the index lies below the count");
    throw InvalidTextEncoding();
}
