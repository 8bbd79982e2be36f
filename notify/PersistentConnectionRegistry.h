#pragma once

// PersistentConnectionRegistry: the held persistent connections of clients and child relays and their
// limits (NumberPerSubnet live clients per persistent subnet, MaxNumber entries in all, settings of
// "KIVRelay" "PersistentConnection", read once). A client without a connection of its own is reached
// through the connection of a client of its persistent subnet (a ForwardDatagram around its datagram).
//
// Who may hold a connection for an ID: the computer whose certificate names that ID, or, on a connection
// without a certificate, the computer whose registration of that ID came from the connection's address;
// a child relay's connection needs the ID of a registered relay. Otherwise anyone could take another
// computer's notifications.
//
// Locking: one recursive lock guards the map and is held while a child relay's connection is written (so
// messages never interleave) and while the reopen requests are handed to the ping (the ping's mutex comes
// second). Client writes take only their connection's own write lock.

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/IPAddressUnified.h"
#include "http/server/HTTPRequestParameters.h"
#include "notify/PersistentConnectionRegistrationPing.h"
#include "notify/PersistentRelayConnections.h"
#include "core/Buffer.h"
#include "notify/PersistentRelayMessage.h"
#include "registration/ClientRegistrationList.h"

enum PersistentEligibility : int {
    Eligible = 0,
    PersistentDisabled = 1,
    NoSubnetInformation = 2,
    SubnetAlreadyServed = 3,
    RelayLimitReached = 4,
};

class PersistentRelayConnectionData {
public:
    PersistentRelayConnectionData(HTTPRequestPtr request, const IPSubnetUnified& subnet, bool addressTranslated);

    HTTPRequestPtr GetGonnectedSocket() const { return m_request; }
    IPSubnetUnified GetSubnet() const { return m_subnet; }
    bool AddressTranslated() const { return m_addressTranslated; }
    void AddLastContactedClient(uint64_t id);
    // Clears the set, fills it with the recorded IDs; how many.
    size_t GetLastContactedClients(std::set<uint64_t>& ids) const;
    std::mutex& WriteLock() const { return *m_writeLock; }

private:
    // A held connection stays off the loop while any copy of its entry lives.
    std::shared_ptr<RequestHold> m_hold;
    HTTPRequestPtr m_request;
    IPSubnetUnified m_subnet;
    bool m_addressTranslated;
    std::array<uint64_t, 3> m_lastContacted{{0, 0, 0}};
    uint32_t m_nextContactSlot = 0;
    std::shared_ptr<std::mutex> m_writeLock;
};

class PersistentConnectionRegistry : public PersistentRelayConnections {
public:
    // The ID a connection's client certificate names, or 0 when it has none (the relay installs the reader
    // of its certificates; without one no connection counts as certified).
    using CertificateComputerID = std::function<uint64_t(const ConnectedSocket&)>;

    explicit PersistentConnectionRegistry(ClientRegistrationList& registrations,
                                          CertificateComputerID certificateID = nullptr);
    ~PersistentConnectionRegistry() override;

    bool IsEnabled() const override { return m_enabled; }
    void ScheduleTasks(TaskScheduler& scheduler) { m_ping.ScheduleTasks(scheduler, *this); }

    bool IsPersistentConnection(const HTTPRequestPtr& request) const;
    // The answer, when given, is written whole before the connection becomes visible to the senders, so no
    // message can precede it or race it on the connection; false (nothing added) when it cannot be written.
    bool AddConnectedSockets(const HTTPRequestPtr& request, const std::string& answer = std::string());
    int CheckPersistentConnectionEligibility(uint64_t computerID, const IPAddressUnified& address, bool isRelay);
    uint32_t NumberOfPCCsPerSubnet(const IPAddressUnified& persistentAddress, const IPAddressUnified& address,
                                   const IPSubnetUnified& subnet);
    size_t GetNumberOfConnections() const;
    uint32_t GetHeartbeatFrequency() const { return m_ping.KeepAliveSeconds(); }
    uint32_t NumberPerSubnet() const { return m_numberPerSubnet; }
    uint32_t MaxNumber() const { return m_maxNumber; }
    void RemoveConnectedSockets(const ConnectionKey& key, const HTTPRequestPtr& socket);
    HTTPRequestPtr FindConnection(const ConnectionKey& key) const;
    std::map<ConnectionKey, PersistentRelayConnectionData> FindConnectedSocketsByIdAndSubnet(
        const ConnectionKey& target, bool& direct, IPAddressUnified& persistentAddress);
    void GetAllPersistentConnectedClients(std::set<ConnectionKey>& keys) const;
    // The last-contacted clients recorded for a client's connection (empty when it holds none).
    std::set<uint64_t> LastContactedClients(uint64_t computerID) const;

    void PingIpAddress(const IPAddressUnified& address);
    void SendReopenMessage(uint64_t computerID);
    bool SendRelayMessage(const ConnectionKey& key, const PersistentRelayMessage& message);

    // PersistentRelayConnections
    bool SendMessage(const std::string& datagram, const IPAddressUnified& address, uint32_t sequence,
                     uint64_t computerID) override;
    bool HasConnectedSocket(const ConnectionKey& key) override { return FindConnection(key) != nullptr; }
    std::set<ConnectionKey> FindConnectionKeysByIpAddress(const IPAddressUnified& address,
                                                          bool childRelaysOnly) override;
    // The connection the key holds, or an empty pointer.
    HTTPRequestPtr FindConnectedSocketByComputerID(const ConnectionKey& key) const { return FindConnection(key); }
    // Adds to the keys (which it does not clear) those of the connections from the address, of relays or of
    // clients as asked.
    void FindConnectionKeysByIpAddress(const IPAddressUnified& address, bool isRelay,
                                       std::set<ConnectionKey>& keys) const;
    bool SendRelayNotification(const ConnectionKey& key, const std::string& deflatedBody) override
    {
        return SendRelayMessage(key, PersistentRelayMessage::Notification(deflatedBody));
    }
    // Either alternative of the message to the relay's held connection; whether it was written.
    bool SendRelayNotification(const ConnectionKey& key, const PersistentRelayMessage& message)
    {
        return SendRelayMessage(key, message);
    }
    // The datagram as the client notifier composes it: the buffer from its start to its put position.
    bool SendMessage(const BufferOfSize<512>& datagram, const IPAddressUnified& address, uint32_t sequence,
                     uint64_t computerID)
    {
        const ConstData bytes = datagram.Filled();
        return SendMessage(std::string(bytes.Chars(), bytes.Length()), address, sequence, computerID);
    }

    PersistentConnectionRegistrationPing& Ping() { return m_ping; }

private:
    void CheckPCLimits();
    bool MayHold(const HTTPRequestParameters& request, uint64_t id, bool isRelay);
    using Connections = std::map<ConnectionKey, PersistentRelayConnectionData>;
    // Under m_lock: every change of m_connections goes through these, which keep m_clientsBySubnet with it.
    void InsertLocked(const ConnectionKey& key, PersistentRelayConnectionData data);
    void EraseLocked(Connections::iterator entry);
    bool EraseLocked(const ConnectionKey& key);
    // Removes a client's dead connection and asks the clients it served to reopen theirs, once: only the thread
    // that finds the entry still holding this socket does either (two senders may find it dead together).
    bool RemoveDeadClient(const ConnectionKey& key, const HTTPRequestPtr& socket);

    ClientRegistrationList& m_registrations;
    CertificateComputerID m_certificateID;
    bool m_enabled;
    uint32_t m_numberPerSubnet;
    uint32_t m_maxNumber;
    mutable std::recursive_mutex m_lock;
    PersistentConnectionRegistrationPing m_ping;
    Connections m_connections;
    // The client IDs of m_connections by their persistent subnet: a new connection counts its subnet's
    // connections and a datagram finds its subnet's without walking every held connection.
    std::map<IPSubnetUnified, std::set<uint64_t>> m_clientsBySubnet;
};

// The ForwardDatagram message (command 26) carrying a datagram to the client at the address; empty when it
// would not fit the 512 bytes of a message (a cut datagram is of no use to its receiver).
std::string MakeForwardDatagram(const std::string& datagram, uint32_t sequence, const IPAddressUnified& address);
