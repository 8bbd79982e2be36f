#pragma once
// The interface through which a result archive is produced file by file. The base discards a whole
// archive: StartFile hands out the receiver that drops everything.

#include "core/DataReceiver.h"

#include <cstdint>

class ResultArchiveReceiver {
public:
    virtual ~ResultArchiveReceiver() = default;
    virtual void Start() {}
    // The next file of exactly `size` bytes begins; its content goes to the returned receiver.
    virtual DataReceiver& StartFile(uint64_t size);
    virtual void ReceiveEnd() {}

    // "PRFILE:", the 7 bytes in front of every section (no terminating zero).
    static ConstData Separator();
};
