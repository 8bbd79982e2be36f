#pragma once

// RelayRegistrationList: the relay's registration list. Every registration below the relay lives in memory
// (all queries read only the map) and in the SQLite table "COMPUTER_REGISTRATIONS". A registration is
// stored in memory at once and written to the database by the periodic task "CommitUpdatedRegistrations",
// one transaction per batch; "RemoveExpiredRegistrations" deletes registrations older than
// "PermanentExpirationPeriodDays" days when that setting is not 0.
//
// It also answers which client addresses are child relays' (ChildRelayAddresses): the addresses that a
// registration with IsRelay came from, counted as registrations come, are replaced and go.
//
// Locks: one re-entrant mutex guards both maps and is never held across a database write except by the
// permanent removal; a second mutex orders the batch writes and Invalidate, so that a forgotten computer is
// never written back by a batch taken before it was forgotten.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "http/server/plugin/ChildRelayAddresses.h"
#include "platform/FileLocation.h"
#include "platform/Mutex.h"
#include "registration/ClientRegistrationList.h"
#include "text/time/Instant.h"

class TaskScheduler;

// The time the list stamps registrations with and measures expiry against; tests install their own.
using RegistrationClock = std::function<Instant()>;

class RelayRegistrationList : public ClientRegistrationList, public ChildRelayAddresses {
public:
    static const char* const schemaVersion1;
    static const char* const schemaVersion2;
    static const char* const schemaVersion3;

    // Loads every readable row; a row that does not read is logged at "critical" and skipped.
    RelayRegistrationList(const FileLocation& database, const TimeInterval& expirationPeriod,
                          RegistrationClock clock = RegistrationClock());
    // The expiration period from the settings (ClientRegisterConfiguration without overrides).
    explicit RelayRegistrationList(const FileLocation& database);
    // Commits what is pending; a failure is logged at "critical".
    ~RelayRegistrationList() override;

    void ScheduleTasks(TaskScheduler& scheduler);

    // Writes the pending batch in one transaction. When the write fails the batch goes back to pending
    // (behind any newer registration of the same computer) and the error is thrown.
    void CommitUpdatedRegistrations();
    void RemoveExpiredRegistrations();
    bool IsExpired(Instant registrationTime) const;
    // The oldest registration time that is not expired now; a walk over many registrations reads the clock once.
    Instant ExpiryCutoff() const;

    uint32_t LocalServerID() override;
    uint64_t Register(RegisterMeRequest& request, const IPAddressUnified& peer, bool* outFlag1, uint32_t* outValue1,
                      uint32_t* outValue2, bool* outFlag2) override;
    // Forgets the computer in memory, in the pending batch and in the table.
    void Invalidate(uint64_t id) override;
    uint32_t ChildCount(uint64_t parentID) override;
    uint32_t ChildRelayCount(uint64_t parentID) override;

    bool Exists(uint64_t id) override;
    bool IsRelay(uint64_t id) override;
    bool IsDirectChildOf(uint64_t id, uint64_t parentID) override;
    bool IsDescendant(uint64_t id) override;
    std::vector<uint64_t> AllDescendants() override;
    std::set<uint64_t> SelectDescendants(const std::vector<uint64_t>& ids) override;
    std::vector<uint64_t> SelectNonDescendants(const std::vector<uint64_t>& ids) override;
    ClientRoute FirstHopTo(uint64_t id) override;
    ClientRoutes DirectChildren() override;
    ClientRoutes RouteWakeOnLAN(const IPSubnetUnified& subnet) override;
    MailboxRoutes RouteMailboxes(const std::vector<MailboxVersion>& versions) override;
    std::vector<ClientRegistration> AllRegistrations() override;
    bool TryRegistration(uint64_t id, ClientRegistration& registration) override;
    bool TryIPAddress(uint64_t id, IPAddressUnified& address) override;
    bool TryIPAddressAndRelayVersion(uint64_t id, IPAddressUnified& address, WinVersion& relayVersion) override;
    bool TryServerURL(uint8_t serverID, URL& url) override;
    void GetReplicationServerList(ReplicationServerList& list) override;

    // How many registrations wait for the next commit.
    size_t PendingCount();

    // Whether a relay's registration (current or expired) came from the address: one map search under the lock.
    bool IsChildRelay(const IPAddressUnified& address) override;

private:
    using Registrations = std::map<uint64_t, ClientRegistration>;

    void Init();
    Instant Now() const;
    // With the lock held: the registration through which id is reached from ancestor, or null.
    const ClientRegistration* NearestAncestor(uint64_t id, uint64_t ancestor) const;
    std::vector<uint64_t> WakeOnLANForwarders(const IPSubnetUnified& subnet);
    // With the lock held: the registrations map changed only through these, so that the relays' addresses
    // follow it.
    void Store(ClientRegistration registration);
    Registrations::iterator Erase(Registrations::iterator at);
    void CountRelayAddress(const ClientRegistration& registration, int change);

    UnixPlatform::Mutex m_lock;
    std::mutex m_writeLock;
    Registrations m_registrations;
    Registrations m_pending;
    // The addresses of the relays among m_registrations, and how many relays registered from each.
    std::map<IPAddressUnified, uint32_t> m_relayAddresses;
    uint32_t m_permanentExpirationDays = 0;
    FileLocation m_database;
    RegistrationClock m_clock;
};

// Creates the table in a new or empty database, upgrades a version 1 or 2 table to version 3 (each step in
// one transaction, so that an interrupted upgrade leaves the older version), and replaces a database of any
// other schema with an empty one, logging the schema it found.
void InitializeRelayRegistrationDatabase(const FileLocation& database);
