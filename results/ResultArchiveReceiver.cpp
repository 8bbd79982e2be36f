#include "results/ResultArchiveReceiver.h"

DataReceiver& ResultArchiveReceiver::StartFile(uint64_t)
{
    return DataReceiver::Ignore();
}

ConstData ResultArchiveReceiver::Separator()
{
    return ConstData("PRFILE:");
}
