#pragma once
// Pulling a whole message into a MessageReceiver: the bytes are split into lines by a LineMaker and parsed
// by a MessageMaker. These are the MessageReceiver forms of the pull-stream and file readers below.

#include <cstdint>

#include "core/DataReader.h"
#include "formats/MessageReceiver.h"
#include "platform/FileLocation.h"

void ReadReader(DataReader& reader, MessageReceiver& receiver);
// The file from the byte offset start to its end, or to end.
void ReadFile(const FileLocation& location, MessageReceiver& receiver, uint64_t start);
void ReadFile(const FileLocation& location, MessageReceiver& receiver, uint64_t start, uint64_t end);
