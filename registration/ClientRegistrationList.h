#pragma once

// The chief header of registration/. ClientRegistrationList is the interface through which the relay reaches
// the registrations of the computers below it: registration, counts, tree queries, routing and lookups.
// RelayRegistrationList (registration/RelayRegistrationList.h) implements it over a SQLite database.
//
// The rest of the directory:
//   ClientRegisterVocabulary.h      the protocol's constant texts
//   WakeOnLANAdapterInfo.h          one network adapter and its text form
//   RegisterMeRequest.h             a registration request parsed from the query and headers
//   ClientRegistration.h            the record kept per computer
//   ClientRoute.h                   routing results
//   ClientRegisterConfiguration.h   the settings of the "ClientRegister" section
//   RelayRegistrationSchema.h       the database schema texts and InitializeRelayRegistrationDatabase
//   LegacyRegistrationList.h        the old text list and its migration into the database
//   ReplicationServerList.h         a deployment's replication server list file
//
// "Current" below means registered and not expired by the implementation's rule.

#include <atomic>
#include <cstdint>
#include <set>
#include <vector>

#include "core/IPAddressUnified.h"
#include "core/IPSubnetText.h"
#include "core/NullOr.h"
#include "core/WinVersion.h"
#include "formats/URL.h"
#include "registration/ClientRegistration.h"
#include "registration/ClientRoute.h"
#include "settings/KeptAtGeneration.h"
#include "text/time/TimeInterval.h"

class RegisterMeRequest;
class ReplicationServerList;

class ClientRegistrationList {
public:
    explicit ClientRegistrationList(const TimeInterval& expirationPeriod);
    virtual ~ClientRegistrationList();
    ClientRegistrationList(const ClientRegistrationList&) = delete;
    ClientRegistrationList& operator=(const ClientRegistrationList&) = delete;

    virtual uint32_t LocalServerID() = 0;
    // Records the completed request and returns the computer ID it was recorded under. Callers set the
    // out-values (any may be null) to false, 0, 0 and false first.
    virtual uint64_t Register(RegisterMeRequest& request, const IPAddressUnified& peer, bool* outFlag1,
                              uint32_t* outValue1, uint32_t* outValue2, bool* outFlag2) = 0;
    virtual void Invalidate(uint64_t id) = 0;
    virtual uint32_t ChildCount(uint64_t parentID) = 0;
    virtual uint32_t ChildRelayCount(uint64_t parentID) = 0;
    virtual bool Exists(uint64_t id) = 0;
    virtual bool IsRelay(uint64_t id) = 0;
    virtual bool IsDirectChildOf(uint64_t id, uint64_t parentID) = 0;
    virtual bool IsDescendant(uint64_t id) = 0;
    virtual std::vector<uint64_t> AllDescendants() = 0;
    virtual std::set<uint64_t> SelectDescendants(const std::vector<uint64_t>& ids) = 0;
    virtual std::vector<uint64_t> SelectNonDescendants(const std::vector<uint64_t>& ids) = 0;
    virtual ClientRoute FirstHopTo(uint64_t id) = 0;
    virtual ClientRoutes DirectChildren() = 0;
    virtual ClientRoutes RouteWakeOnLAN(const IPSubnetUnified& subnet) = 0;
    // Built on FirstHopTo; each call locks for itself, so the answer is consistent per computer only.
    virtual ClientRoutes RouteFastQuestion(const std::set<ComputerID>& ids);
    virtual MailboxRoutes RouteMailboxes(const std::vector<MailboxVersion>& versions) = 0;
    virtual std::vector<ClientRegistration> AllRegistrations() = 0;
    virtual bool TryRegistration(uint64_t id, ClientRegistration& registration) = 0;
    virtual bool TryIPAddress(uint64_t id, IPAddressUnified& address) = 0;
    virtual bool TryIPAddressAndRelayVersion(uint64_t id, IPAddressUnified& address, WinVersion& relayVersion) = 0;
    virtual bool TryServerURL(uint8_t serverID, URL& url) = 0;
    virtual void GetReplicationServerList(ReplicationServerList& list) = 0;

    // The relay's own client: the override when set, else the client's "ComputerId" setting, read anew on
    // every call so that an ID the client receives while the relay runs is seen at once; 0 when unset. In a
    // settings read scope the answer is kept while the store's trusted generation stands: a read would give
    // the same.
    uint64_t LocalComputerID() const;
    // How many times LocalComputerID read the settings.
    uint64_t LocalComputerIDReads() const { return m_LocalComputerIDReads.load(std::memory_order_relaxed); }
    // Set, if at all, before the list is shared.
    void OverrideLocalComputerID(uint64_t id);

protected:
    TimeInterval m_ExpirationPeriod;
    NullOr<uint64_t> m_LocalComputerIDOverride;

private:
    KeptAtGeneration<uint64_t> m_LocalComputerID;
    mutable std::atomic<uint64_t> m_LocalComputerIDReads{0};
};
