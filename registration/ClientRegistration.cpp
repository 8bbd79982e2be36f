#include "registration/ClientRegistration.h"

#include <set>

#include "core/IPAddressText.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "registration/RegisterMeRequest.h"
#include "text/StringAlgorithms.h"

namespace {

std::set<CopiedUString<UTF8>> MACPieces(const CopiedUString<UTF8>& list)
{
    std::set<CopiedUString<UTF8>> pieces;
    for (const auto& piece : Split(list.Ref(), U8("_"), true, true))
        pieces.insert(CopiedUString<UTF8>(piece));
    return pieces;
}

bool SameText(const NullOr<CopiedUString<UTF8>>& a, const NullOr<CopiedUString<UTF8>>& b)
{
    if (a.IsNull() || b.IsNull())
        return a.IsNull() && b.IsNull();
    return a.Value() == b.Value();
}

}  // namespace

ClientRegistration::ClientRegistration()
    : m_ComputerID(0),
      m_ParentID(0),
      m_IsRelay(false),
      m_IsProxyDevice(false),
      m_HardwareTypeFlag(false),
      m_IsWakeOnLANForwarder(false),
      m_RegistrationTime(0),
      m_SequenceNumber(0)
{
}

ClientRegistration::ClientRegistration(const RegisterMeRequest& request, const IPAddressUnified& address,
                                       Instant time)
    : m_ComputerID(request.m_ComputerID),
      m_ParentID(request.m_ParentID),
      m_IsRelay(request.m_IsRelay),
      m_IsProxyDevice(request.m_RequiresProxy),
      m_HardwareTypeFlag(request.m_HardwareTypeFlag),
      m_IsWakeOnLANForwarder(false),
      m_IPAddress(address),
      m_ClientVersion(request.m_ClientVersion),
      m_RelayVersion(request.m_RelayVersion),
      m_RegistrationTime(time),
      m_SequenceNumber(request.m_SequenceNumber)
{
    const auto adapter = request.ChosenAdapter();
    if (!adapter.IsNull()) {
        m_IsWakeOnLANForwarder = adapter->m_IsWakeOnLANForwarder;
        m_Subnet = adapter->m_Subnet;
        m_MACAddress = adapter->m_MACAddress;
    }
    if (!request.m_MACList.Ref().IsEmpty())
        m_MACList = request.m_MACList;
    if (!request.m_HardwareInfo.Ref().IsEmpty())
        m_HardwareInfo = request.m_HardwareInfo;

    if (request.m_PersistentAddress.Ref().IsEmpty())
        return;
    IPAddressUnified persistent = TryUTextToIPAddress(request.m_PersistentAddress.Ref());
    if (persistent.isSet()) {
        persistent.unmapToIPV4();
        m_PersistentIPAddress = persistent;
    }
    if (!request.m_PersistentSubnet.Ref().IsEmpty()) {
        try {
            m_PersistentSubnet = UTextToIPSubnet(request.m_PersistentSubnet.Ref());
        } catch (...) {
            if (IsLogging(U8("debug")))
                LogStreamHandler(U8("debug"), U8(""))
                    << U8("Discarding the subnet override value for persistent connection to client ")
                    << m_ComputerID << U8(" because is invalid.");
        }
    }
    const auto persistentAdapter = request.ChosenPersistentAdapter();
    if (m_PersistentSubnet.IsNull() && !persistentAdapter.IsNull())
        m_PersistentSubnet = persistentAdapter->m_Subnet;
}

bool operator==(const ClientRegistration& a, const ClientRegistration& b)
{
    return a.m_ComputerID == b.m_ComputerID && a.m_ParentID == b.m_ParentID && a.m_IsRelay == b.m_IsRelay &&
           a.m_IsProxyDevice == b.m_IsProxyDevice && a.m_IsWakeOnLANForwarder == b.m_IsWakeOnLANForwarder &&
           a.m_IPAddress == b.m_IPAddress && NullOrEqual(a.m_Subnet, b.m_Subnet) &&
           NullOrEqual(a.m_MACAddress, b.m_MACAddress) && a.m_ClientVersion == b.m_ClientVersion &&
           a.m_RelayVersion == b.m_RelayVersion && a.m_RegistrationTime == b.m_RegistrationTime &&
           a.m_SequenceNumber == b.m_SequenceNumber;
}

bool ClientRegistration::CorrelationAttributesAreEqual(const ClientRegistration& other) const
{
    return m_HardwareTypeFlag == other.m_HardwareTypeFlag && MACAddressListsAreEqual(other.m_MACList) &&
           SameText(m_HardwareInfo, other.m_HardwareInfo);
}

bool ClientRegistration::MACAddressListsAreEqual(const NullOr<CopiedUString<UTF8>>& list) const
{
    if (m_MACList.IsNull() || list.IsNull())
        return m_MACList.IsNull() && list.IsNull();
    return MACPieces(m_MACList.Value()) == MACPieces(list.Value());
}
