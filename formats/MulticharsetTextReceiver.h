#pragma once
// MulticharsetTextReceiver: the receiver of decoded header text, run by run: plain text in the header's own
// character set (UseDefaultCharacterSet) and the text of encoded words in their named character set. Each
// DataReceiver returned gets Start, the run's text and ReceiveEnd.

#include "core/ConstData.h"
#include "core/DataReceiver.h"

class MulticharsetTextReceiver {
public:
    virtual ~MulticharsetTextReceiver() = default;
    virtual void Start() = 0;
    virtual DataReceiver& UseDefaultCharacterSet() = 0;
    virtual DataReceiver& UseCharacterSet(ConstData name) = 0;
    virtual void ReceiveEnd() = 0;
};
