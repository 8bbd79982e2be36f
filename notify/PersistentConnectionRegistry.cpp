#include "notify/PersistentConnectionRegistry.h"

#include <exception>
#include <vector>

#include "core/AsciiNumerals.h"
#include "core/IPAddressText.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "notify/ClientDatagram.h"
#include "notify/NotifyText.h"
#include "notify/PersistentSocket.h"
#include "registration/ClientRegistration.h"
#include "settings/RegistryImplementation.h"

namespace {

// How long a write may wait for room in a peer's send buffer before its message counts as not sent.
constexpr int cWriteWaitMilliseconds = 200;

void Debug(const std::string& line)
{
    if (IsLogging(U8("debug"))) LogStreamHandler(U8("debug"), U8("")) << line;
}

uint32_t ReadPersistentSetting(const char* name, uint32_t fallback)
{
    uint32_t value = fallback;
    RegistryImplementation::ReadInteger(cConfigurationClient, U8("KIVRelay"), U8("PersistentConnection"),
                                        TextRef(name), value);
    return value;
}

bool IsTranslated(const NullOr<IPAddressUnified>& persistent, const IPAddressUnified& address)
{
    return !persistent.IsNull() && !(persistent.Value() == address);
}

std::string AddressTextWithoutZone(const IPAddressUnified& address)
{
    std::string text = BytesText(IPAddressToText(address));
    const size_t zone = text.find('%');
    if (zone != std::string::npos) text.resize(zone);
    return text;
}

void PutBE32(std::string& out, uint32_t value)
{
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

const IPSubnetUnified& AnySubnet()
{
    static const IPSubnetUnified any(IPAddressUnified(0, 0, 0, 0, 0, 0, 0, 0), 0);
    return any;
}

}  // namespace

PersistentRelayConnectionData::PersistentRelayConnectionData(HTTPRequestPtr request, const IPSubnetUnified& subnet,
                                                             bool addressTranslated)
    : m_hold(std::make_shared<RequestHold>(request)),
      m_request(std::move(request)),
      m_subnet(subnet),
      m_addressTranslated(addressTranslated),
      m_writeLock(std::make_shared<std::mutex>())
{
}

void PersistentRelayConnectionData::AddLastContactedClient(uint64_t id)
{
    for (uint64_t slot : m_lastContacted)
        if (slot == id) return;
    m_lastContacted[m_nextContactSlot % 3] = id;
    ++m_nextContactSlot;
}

size_t PersistentRelayConnectionData::GetLastContactedClients(std::set<uint64_t>& ids) const
{
    ids.clear();
    for (uint64_t slot : m_lastContacted)
        if (slot != 0) ids.insert(slot);
    return ids.size();
}

std::string MakeForwardDatagram(const std::string& datagram, uint32_t sequence, const IPAddressUnified& address)
{
    const std::string text = AddressTextWithoutZone(address);
    if (datagram.size() < 4 || 21 + text.size() + datagram.size() > cClientDatagramCapacity) return std::string();
    std::string out = "KIV13";
    PutBE32(out, sequence);
    PutBE32(out, ClientCommandForwardDatagram);
    PutBE32(out, static_cast<uint32_t>(text.size()));
    PutBE32(out, static_cast<uint32_t>(datagram.size() - 4));
    out += text;
    out += datagram;
    return out;
}

PersistentConnectionRegistry::PersistentConnectionRegistry(ClientRegistrationList& registrations,
                                                           CertificateComputerID certificateID)
    : m_registrations(registrations),
      m_certificateID(std::move(certificateID)),
      m_enabled(ReadPersistentSetting("Enabled", 0) != 0),
      m_numberPerSubnet(ReadPersistentSetting("NumberPerSubnet", 3)),
      m_maxNumber(ReadPersistentSetting("MaxNumber", 100))
{
    CheckPCLimits();
}

PersistentConnectionRegistry::~PersistentConnectionRegistry()
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    for (auto& entry : m_connections) entry.second.GetGonnectedSocket()->connection.Reset();
}

void PersistentConnectionRegistry::CheckPCLimits()
{
    if (m_maxNumber > 5000) {
        m_maxNumber = 100;
        Debug("Exceeded the allowed number of persistent connections. Reset to default value. Maximum value allowed "
              "is 5000");
    }
    if (m_numberPerSubnet > 5000) {
        m_numberPerSubnet = 3;
        Debug("Exceeded the allowed number of persistent connections per subnet. Reset to default value. Maximum "
              "value allowed is 5000");
    }
}

bool PersistentConnectionRegistry::IsPersistentConnection(const HTTPRequestPtr& request) const
{
    return m_enabled && request->headers.Has(U8("x-kiv-persistent-header"));
}

bool PersistentConnectionRegistry::MayHold(const HTTPRequestParameters& request, uint64_t id, bool isRelay)
{
    const uint64_t certified = m_certificateID ? m_certificateID(request.connection) : 0;
    if (certified != 0) return certified == id && (!isRelay || m_registrations.IsRelay(id));
    ClientRegistration registration;
    if (!m_registrations.TryRegistration(id, registration)) return false;
    return registration.m_IPAddress == request.connection.GetClientIPAddress() &&
           (!isRelay || registration.m_IsRelay);
}

bool PersistentConnectionRegistry::AddConnectedSockets(const HTTPRequestPtr& request, const std::string& answer)
{
    if (!m_enabled) return false;
    const IPAddressUnified address = request->connection.GetClientIPAddress();
    const std::string idText = TextOf(request->headers.ValueOrEmpty(U8("x-tavrix-itclient-computerid")));
    if (idText.empty()) {
        Debug("Failed adding a persistent connection because no ComputerID was provided in request.");
        return false;
    }
    const uint64_t id = ReadAsciiDecimalNumeral64(ConstData(reinterpret_cast<const unsigned char*>(idText.data()),
                                                            reinterpret_cast<const unsigned char*>(idText.data()) +
                                                                idText.size()));
    const bool isRelay = !request->headers.ValueOrEmpty(U8("x-kiv-persistentrelay-header")).IsEmpty();
    const ConnectionKey key{id, isRelay};
    if (!MayHold(*request, id, isRelay)) {
        Debug("Refused a persistent connection for " + std::to_string(id) + " from " +
              AddressTextWithoutZone(address) + ": the computer ID is not this computer's.");
        return false;
    }
    if (HTTPRequestPtr old = FindConnection(key)) {
        RemoveConnectedSockets(key, old);
        Debug("Removed existing persistent connection to client " + std::to_string(id) + " before adding new connection");
    }
    IPSubnetUnified subnet = AnySubnet();
    bool translated = false;
    if (!isRelay) {
        ClientRegistration registration;
        if (!m_registrations.TryRegistration(id, registration) || registration.m_PersistentSubnet.IsNull()) {
            Debug("Failed adding a persistent connection to client " + std::to_string(id) +
                  ". No subnet information found for this computer.");
            return false;
        }
        subnet = registration.m_PersistentSubnet.Value();
        if (NumberOfPCCsPerSubnet(!registration.m_PersistentIPAddress.IsNull() ? registration.m_PersistentIPAddress.Value()
                                                                                 : IPAddressUnified(),
                                  address, subnet) >= m_numberPerSubnet) {
            Debug("Client " + std::to_string(id) + " will be served by an existing persistent connection.");
            return false;
        }
        if (GetNumberOfConnections() >= m_maxNumber) {
            Debug("Cannot open persistent connection to " + std::to_string(id) +
                  ". Maximum number of persistent connections has been reached for this relay.");
            return false;
        }
        translated = IsTranslated(registration.m_PersistentIPAddress, address);
    }
    {
        // The answer and the insert under one hold: a peer that has read its 200 finds itself registered.
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        if (!answer.empty() && !WriteWholeMessage(request->connection, answer, cWriteWaitMilliseconds)) {
            request->connection.Reset();
            return false;
        }
        // Held for hours and only written to from now on: its head and buffers are of no further use.
        request->ReleaseHeadState();
        // Its TLS session, too, goes to the small record layer when it qualifies (else it stays as it is).
        request->connection.CompactSession();
        EraseLocked(key);
        InsertLocked(key, PersistentRelayConnectionData(request, subnet, translated));
    }
    Debug("Added persistent connection to " + std::to_string(id) + " is relay " + (isRelay ? "1" : "0"));
    return true;
}

void PersistentConnectionRegistry::InsertLocked(const ConnectionKey& key, PersistentRelayConnectionData data)
{
    const IPSubnetUnified subnet = data.GetSubnet();
    if (!m_connections.emplace(key, std::move(data)).second) return;
    if (!key.childRelay) {
        try {
            m_clientsBySubnet[subnet].insert(key.computerID);
        } catch (...) {
            m_connections.erase(key);
            throw;
        }
    }
}

void PersistentConnectionRegistry::EraseLocked(Connections::iterator entry)
{
    if (!entry->first.childRelay) {
        const auto clients = m_clientsBySubnet.find(entry->second.GetSubnet());
        if (clients != m_clientsBySubnet.end()) {
            clients->second.erase(entry->first.computerID);
            if (clients->second.empty()) m_clientsBySubnet.erase(clients);
        }
    }
    m_connections.erase(entry);
}

bool PersistentConnectionRegistry::EraseLocked(const ConnectionKey& key)
{
    const auto found = m_connections.find(key);
    if (found == m_connections.end()) return false;
    EraseLocked(found);
    return true;
}

int PersistentConnectionRegistry::CheckPersistentConnectionEligibility(uint64_t computerID,
                                                                       const IPAddressUnified& address, bool isRelay)
{
    if (!m_enabled) return PersistentDisabled;
    const ConnectionKey key{computerID, isRelay};
    if (HTTPRequestPtr old = FindConnection(key)) {
        RemoveConnectedSockets(key, old);
        Debug("Removed existing persistent connection to client " + std::to_string(computerID) +
              " during check eligibility");
    }
    if (isRelay) return Eligible;
    ClientRegistration registration;
    if (!m_registrations.TryRegistration(computerID, registration) || registration.m_PersistentSubnet.IsNull()) {
        Debug("Failed adding a persistent connection to " + std::to_string(computerID) +
              ". No subnet information found for this computer.");
        return NoSubnetInformation;
    }
    const IPAddressUnified persistent =
        !registration.m_PersistentIPAddress.IsNull() ? registration.m_PersistentIPAddress.Value() : IPAddressUnified();
    if (NumberOfPCCsPerSubnet(persistent, address, registration.m_PersistentSubnet.Value()) >= m_numberPerSubnet) {
        Debug("Client " + std::to_string(computerID) + " will be served by an existing persistent connection.");
        return SubnetAlreadyServed;
    }
    if (GetNumberOfConnections() >= m_maxNumber) {
        Debug("Cannot open persistent connection to " + std::to_string(computerID) +
              ". Maximum number of persistent connections has been reached for this relay.");
        return RelayLimitReached;
    }
    PingIpAddress(address);
    return Eligible;
}

uint32_t PersistentConnectionRegistry::NumberOfPCCsPerSubnet(const IPAddressUnified& persistentAddress,
                                                             const IPAddressUnified& address,
                                                             const IPSubnetUnified& subnet)
{
    const bool translated = persistentAddress.isSet() && !(persistentAddress == address);
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    uint32_t live = 0;
    std::vector<std::pair<uint64_t, HTTPRequestPtr>> dead;
    const auto clients = m_clientsBySubnet.find(subnet);
    if (clients == m_clientsBySubnet.end()) return 0;
    for (const uint64_t id : clients->second) {
        PersistentRelayConnectionData& entry = m_connections.at(ConnectionKey{id, false});
        const HTTPRequestPtr socket = entry.GetGonnectedSocket();
        if ((translated || entry.AddressTranslated()) && !(socket->connection.GetClientIPAddress() == address))
            continue;
        bool alive = false;
        {
            std::lock_guard<std::mutex> probing(entry.WriteLock());
            alive = CheckPersistentSocket(socket->connection);
        }
        if (alive)
            ++live;
        else
            dead.emplace_back(id, socket);
    }
    for (auto& gone : dead) {
        RemoveConnectedSockets(ConnectionKey{gone.first, false}, gone.second);
        Debug("Removed persistent connection to client " + std::to_string(gone.first));
    }
    return live;
}

size_t PersistentConnectionRegistry::GetNumberOfConnections() const
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_connections.size();
}

void PersistentConnectionRegistry::RemoveConnectedSockets(const ConnectionKey& key, const HTTPRequestPtr& socket)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (EraseLocked(key) && socket) socket->connection.Reset();
}

HTTPRequestPtr PersistentConnectionRegistry::FindConnection(const ConnectionKey& key) const
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    const auto found = m_connections.find(key);
    return found == m_connections.end() ? HTTPRequestPtr() : found->second.GetGonnectedSocket();
}

std::set<ConnectionKey> PersistentConnectionRegistry::FindConnectionKeysByIpAddress(const IPAddressUnified& address,
                                                                                    bool childRelaysOnly)
{
    std::set<ConnectionKey> keys;
    FindConnectionKeysByIpAddress(address, childRelaysOnly, keys);
    return keys;
}

void PersistentConnectionRegistry::FindConnectionKeysByIpAddress(const IPAddressUnified& address, bool isRelay,
                                                                 std::set<ConnectionKey>& keys) const
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    for (const auto& entry : m_connections)
        if (entry.first.childRelay == isRelay &&
            entry.second.GetGonnectedSocket()->connection.GetClientIPAddress() == address)
            keys.insert(entry.first);
}

std::map<ConnectionKey, PersistentRelayConnectionData> PersistentConnectionRegistry::FindConnectedSocketsByIdAndSubnet(
    const ConnectionKey& target, bool& direct, IPAddressUnified& persistentAddress)
{
    std::map<ConnectionKey, PersistentRelayConnectionData> result;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    const ConnectionKey own{target.computerID, false};
    const auto found = m_connections.find(own);
    if (found != m_connections.end()) {
        direct = true;
        result.emplace(own, found->second);
        return result;
    }
    direct = false;
    ClientRegistration registration;
    if (target.computerID == 0 || !m_registrations.TryRegistration(target.computerID, registration) ||
        registration.m_PersistentIPAddress.IsNull() || registration.m_PersistentSubnet.IsNull())
        return result;
    persistentAddress = registration.m_PersistentIPAddress.Value();
    const IPAddressUnified& source = registration.m_IPAddress;
    const bool translated = IsTranslated(registration.m_PersistentIPAddress, source);
    const auto clients = m_clientsBySubnet.find(registration.m_PersistentSubnet.Value());
    if (clients == m_clientsBySubnet.end()) return result;
    for (const uint64_t id : clients->second) {
        const ConnectionKey key{id, false};
        PersistentRelayConnectionData& entry = m_connections.at(key);
        if ((translated || entry.AddressTranslated()) &&
            !(entry.GetGonnectedSocket()->connection.GetClientIPAddress() == source))
            continue;
        entry.AddLastContactedClient(target.computerID);
        result.emplace(key, entry);
    }
    return result;
}

void PersistentConnectionRegistry::GetAllPersistentConnectedClients(std::set<ConnectionKey>& keys) const
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    for (const auto& entry : m_connections) keys.insert(entry.first);
}

std::set<uint64_t> PersistentConnectionRegistry::LastContactedClients(uint64_t computerID) const
{
    std::set<uint64_t> ids;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    const auto found = m_connections.find(ConnectionKey{computerID, false});
    if (found != m_connections.end()) found->second.GetLastContactedClients(ids);
    return ids;
}

void PersistentConnectionRegistry::PingIpAddress(const IPAddressUnified& address)
{
    m_ping.SendPersistentConnectionMessage(address, ClientNotification::IsReachable(), 3);
}

void PersistentConnectionRegistry::SendReopenMessage(uint64_t computerID)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    const auto found = m_connections.find(ConnectionKey{computerID, false});
    if (found == m_connections.end()) return;
    std::set<uint64_t> ids;
    if (found->second.GetLastContactedClients(ids) == 0) return;
    m_ping.SendReopenPersistentConnection(ids);
}

bool PersistentConnectionRegistry::SendMessage(const std::string& datagram, const IPAddressUnified& address,
                                               uint32_t sequence, uint64_t computerID)
{
    if (!m_enabled || address.isLoopbackAddress()) return false;
    bool direct = false;
    IPAddressUnified persistentAddress;
    const auto candidates = FindConnectedSocketsByIdAndSubnet(ConnectionKey{computerID, false}, direct, persistentAddress);
    if (candidates.empty()) return false;
    const std::string bytes = direct ? datagram : MakeForwardDatagram(datagram, sequence, persistentAddress);
    if (bytes.empty()) {
        Debug("Datagram for client " + std::to_string(computerID) + " too long to forward on a persistent connection");
        return false;
    }
    for (const auto& candidate : candidates) {
        const HTTPRequestPtr socket = candidate.second.GetGonnectedSocket();
        const uint64_t id = candidate.first.computerID;
        bool alive = false;
        {
            std::lock_guard<std::mutex> writing(candidate.second.WriteLock());
            alive = CheckPersistentSocket(socket->connection) &&
                    WriteWholeMessage(socket->connection, bytes, cWriteWaitMilliseconds);
        }
        if (alive) {
            Debug("Sent TCP message to client " + std::to_string(id));
            return true;
        }
        // Dead, or a message cut short that would leave the peer's stream unreadable.
        if (RemoveDeadClient(candidate.first, socket))
            Debug("Removed persistent connection to client " + std::to_string(id));
    }
    return false;
}

bool PersistentConnectionRegistry::RemoveDeadClient(const ConnectionKey& key, const HTTPRequestPtr& socket)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    const auto found = m_connections.find(key);
    if (found == m_connections.end() || found->second.GetGonnectedSocket() != socket) return false;
    std::set<uint64_t> ids;
    found->second.GetLastContactedClients(ids);
    EraseLocked(found);
    socket->connection.Reset();
    if (!ids.empty()) m_ping.SendReopenPersistentConnection(ids);
    return true;
}

bool PersistentConnectionRegistry::SendRelayMessage(const ConnectionKey& key, const PersistentRelayMessage& message)
{
    const std::string bytes = SerializePersistentRelayMessage(message);
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    const auto found = m_connections.find(key);
    if (found == m_connections.end()) return false;
    const HTTPRequestPtr socket = found->second.GetGonnectedSocket();
    bool written = false;
    {
        std::lock_guard<std::mutex> writing(found->second.WriteLock());
        written = CheckPersistentSocket(socket->connection) &&
                  WriteWholeMessage(socket->connection, bytes, cWriteWaitMilliseconds);
    }
    if (!written) {
        RemoveConnectedSockets(key, socket);
        Debug("Removed persistent connection to relay " + std::to_string(key.computerID));
        return false;
    }
    Debug("Sent persistent message to relay " + std::to_string(key.computerID));
    return true;
}
