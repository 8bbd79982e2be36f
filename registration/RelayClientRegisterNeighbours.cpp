#include "registration/RelayClientRegisterNeighbours.h"

#include "core/WinVersion.h"

bool RelayClientRegisterNeighbours::MinimumSupportedRelayLevelSet()
{
    const MastheadParams parameters = m_masthead.GetParameters();
    return !(WinVersionFromString(parameters.MinimumSupportedRelayLevel.Ref()) == MastheadParams::WinVersionZero);
}
