#include "relay/ServiceType.h"

bool IsKIVRootServer()
{
    return false;
}

KIVServiceType GetKIVServiceType()
{
    return KIVServiceTypeRelay;
}
