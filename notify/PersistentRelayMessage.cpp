#include "notify/PersistentRelayMessage.h"

namespace {

void PutLE32(std::string& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::string SerializePersistentRelayMessage(const PersistentRelayMessage& message)
{
    std::string out;
    out.reserve(8 + message.payload.size());
    PutLE32(out, static_cast<uint32_t>(message.index));
    PutLE32(out, static_cast<uint32_t>(message.payload.size()));
    out += message.payload;
    return out;
}
