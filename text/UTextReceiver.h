#pragma once

// UTextReceiver<E>: the push interface of a text stream in encoding E, the typed counterpart of
// DataReceiver. Protocol: Start once, Receive any number of times, ReceiveEnd once; a receiver may then
// be started again. Implementations derive from it virtually.

#include "core/ArrayOf.h"
#include "text/TextEncodings.h"

template <class E>
class UTextReceiver {
public:
    using Unit = UnitOf<E>;

    virtual ~UTextReceiver() = default;
    // A new text begins, in this encoding.
    virtual void Start(const E& /*encoding*/) {}
    // The next units.
    virtual void Receive(ConstArrayOf<Unit> /*units*/) {}
    // The text is complete.
    virtual void ReceiveEnd() {}
    // How many bytes the receiver would hold if it now received these units; 0 when it keeps nothing.
    virtual unsigned SizeOfReceivedBytes(ConstArrayOf<Unit> /*units*/) const { return 0; }
};
