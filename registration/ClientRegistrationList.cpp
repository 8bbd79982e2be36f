#include "registration/ClientRegistrationList.h"

#include "settings/ConfigurationNumber.h"
#include "settings/RegistrySimulator.h"

ClientRegistrationList::ClientRegistrationList(const TimeInterval& expirationPeriod)
    : m_ExpirationPeriod(expirationPeriod)
{
}

ClientRegistrationList::~ClientRegistrationList() = default;

uint64_t ClientRegistrationList::LocalComputerID() const
{
    if (!m_LocalComputerIDOverride.IsNull())
        return m_LocalComputerIDOverride.Value();
    const uint64_t generation = TrustedReadGeneration();
    if (generation != 0) {
        std::lock_guard<std::mutex> lock(m_LocalComputerIDMutex);
        if (m_LocalComputerIDGeneration == generation)
            return m_LocalComputerIDKept;
    }
    m_LocalComputerIDReads.fetch_add(1, std::memory_order_relaxed);
    uint64_t id = 0;
    const ConfigurationNumber64 wide(cConfigurationServer, U8("TrennavarClient"), U8("GlobalOptions"),
                                     U8("ComputerId"), 0);
    if (wide.value != 0) {
        id = wide.value;
    } else {
        const ConfigurationNumber narrow(cConfigurationServer, U8("TrennavarClient"), U8("GlobalOptions"),
                                         U8("ComputerId"), 0);
        id = narrow.value;
    }
    // Kept only when the reads were answered at the generation looked at first. Reads made before the scope's
    // examination (generation 0) leave what is kept alone: another thread may still be answered from it.
    if (generation == 0)
        return id;
    const uint64_t answeredAt = TrustedReadGeneration();
    std::lock_guard<std::mutex> lock(m_LocalComputerIDMutex);
    m_LocalComputerIDGeneration = answeredAt == generation ? answeredAt : 0;
    m_LocalComputerIDKept = id;
    return id;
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
