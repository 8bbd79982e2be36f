#include "settings/KIVSubsectionSettings.h"

#include "settings/UnixSettingStore.h"

namespace {

using Subsection = KIVSubsectionSettings<SettingStore<UnixSettingIterator>>;

}  // namespace

SubsectionStore& KIVClientSettingStore()
{
    static Subsection store(UnixPlatform::KIVSettingStore(), U8("Client"));
    return store;
}

SubsectionStore& KIVAdministratorsSettingStore()
{
    static Subsection store(UnixPlatform::KIVSettingStore(), U8("Administrators"));
    return store;
}

SubsectionStore& KIVAgentInterfacesSettingStore()
{
    static Subsection store(UnixPlatform::KIVSettingStore(), U8("AgentInterfaces"));
    return store;
}

SubsectionStore& KIVCustomSiteSettingStore()
{
    static Subsection store(UnixPlatform::KIVSettingStore(), U8("CustomSites"));
    return store;
}

SubsectionStore& KIVUserOrMachineSettingStore()
{
    static Subsection store(UnixPlatform::KIVSettingStore(), U8("UserOrMachine"));
    return store;
}
