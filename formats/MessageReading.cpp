#include "formats/MessageReading.h"

#include "formats/MessageMaker.h"
#include "platform/FileReading.h"

void ReadReader(DataReader& reader, MessageReceiver& receiver)
{
    MessageMaker maker(receiver);
    ReadReader(reader, static_cast<LineReceiver&>(maker));
}

void ReadFile(const FileLocation& location, MessageReceiver& receiver, uint64_t start)
{
    MessageMaker maker(receiver);
    ReadFile(location, static_cast<LineReceiver&>(maker), start);
}

void ReadFile(const FileLocation& location, MessageReceiver& receiver, uint64_t start, uint64_t end)
{
    MessageMaker maker(receiver);
    ReadFile(location, static_cast<LineReceiver&>(maker), start, end);
}
