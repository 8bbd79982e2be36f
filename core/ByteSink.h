#pragma once

// ByteSink: the one-operation base of every byte consumer (DataReceiver, FileWriter): take a range of bytes.

#include "core/ConstData.h"

class ByteSink {
public:
    virtual ByteSink& operator<<(ConstData data) = 0;

protected:
    ~ByteSink() = default;
};
