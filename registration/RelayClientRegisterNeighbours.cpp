#include "registration/RelayClientRegisterNeighbours.h"

bool RelayClientRegisterNeighbours::MinimumSupportedRelayLevelSet()
{
    // Read once per state of the masthead file, not parsed from a copy of the parameters at each request.
    return m_masthead.MinimumSupportedRelayLevelSet();
}
