#include "registration/ClientRegistrationList.h"

#include "settings/ConfigurationNumber.h"

ClientRegistrationList::ClientRegistrationList(const TimeInterval& expirationPeriod)
    : m_ExpirationPeriod(expirationPeriod)
{
}

ClientRegistrationList::~ClientRegistrationList() = default;

uint64_t ClientRegistrationList::LocalComputerID() const
{
    if (!m_LocalComputerIDOverride.IsNull())
        return m_LocalComputerIDOverride.Value();
    return m_LocalComputerID.Get([this] {
        m_LocalComputerIDReads.fetch_add(1, std::memory_order_relaxed);
        const ConfigurationNumber64 wide(cConfigurationServer, U8("TrennavarClient"), U8("GlobalOptions"),
                                         U8("ComputerId"), 0);
        if (wide.value != 0) return wide.value;
        const ConfigurationNumber narrow(cConfigurationServer, U8("TrennavarClient"), U8("GlobalOptions"),
                                         U8("ComputerId"), 0);
        return static_cast<uint64_t>(narrow.value);
    });
}

void ClientRegistrationList::OverrideLocalComputerID(uint64_t id) { m_LocalComputerIDOverride = id; }

ClientRoutes ClientRegistrationList::RouteFastQuestion(const std::set<ComputerID>& ids)
{
    ClientRoutes routes;
    for (const ComputerID id : ids) {
        const ClientRoute route = FirstHopTo(id.m_Value);
        if (route.m_Kind == Direct)
            routes.m_DirectIDs.push_back(route.m_ID);
        else if (route.m_Kind != NoRoute)
            routes.m_Routes.push_back(route);
    }
    return routes;
}
