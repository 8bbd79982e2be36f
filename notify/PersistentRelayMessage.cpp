#include "notify/PersistentRelayMessage.h"

#include "notify/RelayNotification.h"
#include "notify/TryParseJSONBody.h"
#include "text/MakeUString.h"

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

AutoUString<UTF8> DataSerializeUTF8(const PersistentRelayMessage& message)
{
    const std::string bytes = SerializePersistentRelayMessage(message);
    const auto* units = reinterpret_cast<const uint8_t*>(bytes.data());
    return MakeUString<UTF8>(units, units + bytes.size(), UTF8{});
}

void DataSerialize(ByteSink& out, const PersistentRelayMessage& message)
{
    const std::string bytes = SerializePersistentRelayMessage(message);
    out << ConstData(bytes.data(), bytes.size());
}

RelayNotification PersistentRelayNotification::Notification() const
{
    const SharingPtr<JSONValue> tree = ParseBoundedJSON(ConstData(compressed.data(), compressed.size()), true);
    RelayNotification notification;
    JSONSerialize(tree, notification);
    return notification;
}
