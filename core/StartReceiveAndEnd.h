#pragma once

// One whole stream into a receiver: Start, the data (optionally through a filter), ReceiveEnd.

#include <string>

#include "core/ConstData.h"
#include "core/ConstDataRope.h"
#include "core/DataFilter.h"
#include "core/DataReceiver.h"

void StartReceiveAndEnd(DataReceiver& receiver, ConstData data);
void StartReceiveAndEnd(DataReceiver& receiver, ConstDataRopeReference rope);
void StartReceiveAndEnd(DataReceiver& receiver, ConstData data, DataFilter& filter);
void StartReceiveAndEnd(DataReceiver& receiver, ConstDataRopeReference rope, DataFilter& filter);

// The data run through the filter (flushed at the end) into a string.
std::string ApplyFilter(ConstData data, DataFilter& filter);
