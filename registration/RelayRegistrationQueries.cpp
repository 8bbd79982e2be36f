// The tree queries and routing of RelayRegistrationList. They read the in-memory map only. Registrations
// form a tree through their parent IDs: a parent of the local computer ID (or 0) makes a direct child.

#include <set>

#include "registration/RelayRegistrationList.h"

bool RelayRegistrationList::Exists(uint64_t id)
{
    AutoMutexAquisition hold(m_lock);
    return m_registrations.count(id) != 0;
}

bool RelayRegistrationList::IsRelay(uint64_t id)
{
    AutoMutexAquisition hold(m_lock);
    const auto it = m_registrations.find(id);
    return it != m_registrations.end() && it->second.m_IsRelay;
}

bool RelayRegistrationList::IsDirectChildOf(uint64_t id, uint64_t parentID)
{
    AutoMutexAquisition hold(m_lock);
    const auto it = m_registrations.find(id);
    return it != m_registrations.end() && it->second.m_ParentID == parentID;
}

bool RelayRegistrationList::IsDescendant(uint64_t id)
{
    AutoMutexAquisition hold(m_lock);
    const auto it = m_registrations.find(id);
    return it != m_registrations.end() && !IsExpired(it->second.m_RegistrationTime);
}

std::vector<uint64_t> RelayRegistrationList::AllDescendants()
{
    std::vector<uint64_t> ids;
    AutoMutexAquisition hold(m_lock);
    const Instant cutoff = ExpiryCutoff();
    for (const auto& entry : m_registrations)
        if (!(entry.second.m_RegistrationTime < cutoff))
            ids.push_back(entry.first);
    return ids;
}

std::set<uint64_t> RelayRegistrationList::SelectDescendants(const std::vector<uint64_t>& ids)
{
    std::set<uint64_t> selected;
    AutoMutexAquisition hold(m_lock);
    const Instant cutoff = ExpiryCutoff();
    for (const uint64_t id : ids) {
        const auto it = m_registrations.find(id);
        if (it != m_registrations.end() && !(it->second.m_RegistrationTime < cutoff))
            selected.insert(id);
    }
    return selected;
}

std::vector<uint64_t> RelayRegistrationList::SelectNonDescendants(const std::vector<uint64_t>& ids)
{
    std::vector<uint64_t> selected;
    AutoMutexAquisition hold(m_lock);
    for (const uint64_t id : ids)
        if (m_registrations.count(id) == 0)
            selected.push_back(id);
    return selected;
}

const ClientRegistration* RelayRegistrationList::NearestAncestor(uint64_t id, uint64_t ancestor) const
{
    auto it = m_registrations.find(id);
    if (it == m_registrations.end())
        return nullptr;
    const ClientRegistration* current = &it->second;
    uint64_t next = current->m_ParentID;
    std::set<uint64_t> visited;
    while (next != 0) {
        if (next == ancestor)
            break;
        if (!visited.insert(next).second)
            return nullptr;  // the parent links form a loop
        it = m_registrations.find(next);
        if (it == m_registrations.end())
            return nullptr;
        current = &it->second;
        next = current->m_ParentID;
    }
    return current;
}

ClientRoute RelayRegistrationList::FirstHopTo(uint64_t id)
{
    const uint64_t local = LocalComputerID();
    if (id == local)
        return ClientRoute(Direct, id);
    AutoMutexAquisition hold(m_lock);
    const ClientRegistration* hop = NearestAncestor(id, local);
    if (!hop)
        return ClientRoute(NoRoute, 0);
    if (hop->m_IsRelay)
        return ClientRoute(ThroughRelay, hop->m_ComputerID);
    if (hop->m_IsProxyDevice)
        return ClientRoute(ThroughProxy, 0);
    if (hop->m_ComputerID == id)
        return ClientRoute(Direct, id);
    return ClientRoute(ThroughRelay, hop->m_ComputerID);
}

ClientRoutes RelayRegistrationList::DirectChildren()
{
    const uint64_t local = LocalComputerID();
    ClientRoutes routes;
    bool proxy = false;
    AutoMutexAquisition hold(m_lock);
    const Instant cutoff = ExpiryCutoff();
    for (const auto& entry : m_registrations) {
        const ClientRegistration& r = entry.second;
        if (r.m_RegistrationTime < cutoff)
            continue;
        if (r.m_ComputerID == local)
            routes.m_DirectIDs.push_back(r.m_ComputerID);
        else if (r.m_ParentID == local || r.m_ParentID == 0) {
            if (r.m_IsRelay)
                routes.m_Routes.push_back(ClientRoute(ThroughRelay, r.m_ComputerID));
            else if (r.m_IsProxyDevice)
                proxy = true;
            else
                routes.m_DirectIDs.push_back(r.m_ComputerID);
        }
    }
    if (proxy)
        routes.m_Routes.push_back(ClientRoute(ThroughProxy, 0));
    return routes;
}

std::vector<uint64_t> RelayRegistrationList::WakeOnLANForwarders(const IPSubnetUnified& subnet)
{
    std::vector<uint64_t> ids;
    AutoMutexAquisition hold(m_lock);
    const Instant cutoff = ExpiryCutoff();
    for (const auto& entry : m_registrations) {
        const ClientRegistration& r = entry.second;
        if (r.m_IsWakeOnLANForwarder && !r.m_Subnet.IsNull() && r.m_Subnet->Address() == subnet.Address() &&
            r.m_Subnet->PrefixLength() == subnet.PrefixLength() && !(r.m_RegistrationTime < cutoff))
            ids.push_back(entry.first);
    }
    return ids;
}

ClientRoutes RelayRegistrationList::RouteWakeOnLAN(const IPSubnetUnified& subnet)
{
    ClientRoutes routes;
    for (const uint64_t id : WakeOnLANForwarders(subnet)) {
        const ClientRoute route = FirstHopTo(id);
        if (route.m_Kind == Direct)
            routes.m_DirectIDs.push_back(route.m_ID);
        else if (route.m_Kind != NoRoute)
            routes.m_Routes.push_back(route);
    }
    return routes;
}

MailboxRoutes RelayRegistrationList::RouteMailboxes(const std::vector<MailboxVersion>& versions)
{
    MailboxRoutes routes;
    for (const MailboxVersion& version : versions) {
        const ClientRoute route = FirstHopTo(version.m_ComputerID);
        if (route.m_Kind == Direct)
            routes.m_Direct.push_back(version);
        else if (route.m_Kind != NoRoute)
            routes.m_Routes[route].push_back(version);
    }
    return routes;
}

std::vector<ClientRegistration> RelayRegistrationList::AllRegistrations()
{
    std::vector<ClientRegistration> all;
    AutoMutexAquisition hold(m_lock);
    const Instant cutoff = ExpiryCutoff();
    for (const auto& entry : m_registrations)
        if (!(entry.second.m_RegistrationTime < cutoff))
            all.push_back(entry.second);
    return all;
}

bool RelayRegistrationList::TryRegistration(uint64_t id, ClientRegistration& registration)
{
    AutoMutexAquisition hold(m_lock);
    const auto it = m_registrations.find(id);
    if (it == m_registrations.end())
        return false;
    registration = it->second;
    return true;
}

bool RelayRegistrationList::TryIPAddress(uint64_t id, IPAddressUnified& address)
{
    AutoMutexAquisition hold(m_lock);
    const auto it = m_registrations.find(id);
    if (it == m_registrations.end() || IsExpired(it->second.m_RegistrationTime))
        return false;
    address = it->second.m_IPAddress;
    return true;
}

bool RelayRegistrationList::TryIPAddressAndRelayVersion(uint64_t id, IPAddressUnified& address,
                                                        WinVersion& relayVersion)
{
    AutoMutexAquisition hold(m_lock);
    const auto it = m_registrations.find(id);
    if (it == m_registrations.end() || IsExpired(it->second.m_RegistrationTime))
        return false;
    address = it->second.m_IPAddress;
    relayVersion = it->second.m_RelayVersion;
    return true;
}
