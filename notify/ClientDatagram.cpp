#include "notify/ClientDatagram.h"

#include <cstring>

#include "core/Base64Decoder.h"
#include "core/Buffer.h"
#include "core/IPAddressText.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "notify/NotifyText.h"

const char UDP_HEADER[5] = {'K', 'I', 'V', '1', '0'};
const char UDP_HEADER11[5] = {'K', 'I', 'V', '1', '1'};
const char UDP_HEADER12[5] = {'K', 'I', 'V', '1', '2'};
const char UDP_HEADER13[5] = {'K', 'I', 'V', '1', '3'};
const char UDP_TRAILER[4] = {'D', 'O', 'N', 'E'};

namespace {

constexpr size_t cWakeOnLANSlots = 20 * 6;

class Writer {
public:
    explicit Writer(ClientDatagramArea& area) : m_area(area) {}
    void Bytes(const void* bytes, size_t n)
    {
        std::memcpy(m_area.data() + m_size, bytes, n);
        m_size += n;
    }
    void U32(uint32_t v)
    {
        const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        Bytes(b, 4);
    }
    void U8(uint8_t v) { Bytes(&v, 1); }
    void Zeros(size_t n)
    {
        std::memset(m_area.data() + m_size, 0, n);
        m_size += n;
    }
    size_t Size() const { return m_size; }

private:
    ClientDatagramArea& m_area;
    size_t m_size = 0;
};

uint32_t ValueOr0(const NullOr<uint32_t>& v) { return v.IsNull() ? 0 : v.Value(); }

size_t WakeOnLAN(const ClientNotification& n, uint32_t sequence, const IPAddressUnified& destination,
                 ClientDatagramArea& area)
{
    if (n.subnet.IsNull() || n.payload.IsNull()) {
        if (IsLogging(::U8("critical")))
            LogStreamHandler(::U8("critical"), ::U8("")) << "WakeOnLanForward request without payload discarded.";
        return 0;
    }
    if (IsLogging(::U8("performance")))
        LogStreamHandler(::U8("performance"), ::U8("")) << "Sending out WoLF packet to " << BytesText(IPAddressToText(destination));

    uint8_t slots[cWakeOnLANSlots] = {};
    const UStringRef<UTF8> text = n.payload->Ref();
    ConstBuffer in(ConstData(text.begin(), text.end()));
    Buffer out(slots, slots + sizeof slots);
    Base64Decoder decoder;
    decoder(in, out);
    const size_t decoded = static_cast<size_t>(out.position - slots);
    if (in.Left() != 0 || decoded % 6 != 0)
        return 0;

    const IPAddressUnified& address = n.subnet->Address();
    const unsigned char* addressBytes = address.isIPV6() ? address.Bytes() : address.Bytes() + 12;
    Writer w(area);
    w.Bytes(UDP_HEADER12, 5);
    w.U32(sequence);
    w.U32(n.command);
    w.Bytes(addressBytes, address.isIPV6() ? 16u : 4u);
    w.U8(n.subnet->PrefixLength());
    w.U32(static_cast<uint32_t>(decoded / 6));
    w.Bytes(slots, cWakeOnLANSlots);
    w.Bytes(UDP_TRAILER, 4);
    return w.Size();
}

size_t Push(const ClientNotification& n, uint32_t sequence, ClientDatagramArea& area)
{
    const UStringRef<UTF8> type = n.pushNotifyType.IsNull() ? ::U8("") : n.pushNotifyType->Ref();
    const UStringRef<UTF8> payload = n.pushNotifyPayload.IsNull() ? ::U8("") : n.pushNotifyPayload->Ref();
    const size_t t = type.SizeInBytes();
    const size_t p = payload.SizeInBytes();
    if (21 + t + p + 4 > area.size()) {
        if (IsLogging(::U8("critical")))
            LogStreamHandler(::U8("critical"), ::U8(""))
                << "Push notification of " << (t + p) << " bytes does not fit a datagram; discarded.";
        return 0;
    }
    Writer w(area);
    w.Bytes(UDP_HEADER13, 5);
    w.U32(sequence);
    w.U32(n.command);
    w.U32(static_cast<uint32_t>(t));
    w.U32(static_cast<uint32_t>(p));
    w.Bytes(type.begin(), t);
    w.Bytes(payload.begin(), p);
    w.Bytes(UDP_TRAILER, 4);
    return w.Size();
}

}  // namespace

size_t MakeClientDatagram(const ClientNotification& n, uint32_t sequence, const IPAddressUnified& destination,
                          ClientDatagramArea& area)
{
    switch (n.command) {
    case ClientCommandWakeOnLanForward:
        return WakeOnLAN(n, sequence, destination, area);
    case ClientCommandPushNotification:
        return Push(n, sequence, area);
    case ClientCommandGatherHash:
    case ClientCommandGatherHashMV:
    case ClientCommandFastQuestion: {
        Writer w(area);
        w.Bytes(UDP_HEADER11, 5);
        w.U32(sequence);
        w.U32(n.command);
        w.U32(ValueOr0(n.arg1));
        w.U32(ValueOr0(n.arg2));
        w.Bytes(UDP_TRAILER, 4);
        return w.Size();
    }
    default: {
        Writer w(area);
        w.Bytes(UDP_HEADER, 5);
        w.U32(sequence);
        w.U32(n.command);
        w.U32(ValueOr0(n.arg1));
        w.Bytes(UDP_TRAILER, 4);
        return w.Size();
    }
    }
}
