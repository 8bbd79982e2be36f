#pragma once
// What kind of service process this is, for code shared with the deployment's other programs: this program is
// the relay, never the root server.

#include <cstdint>

enum KIVServiceType : int32_t { KIVServiceTypeRelay = 1 };

bool IsKIVRootServer();
KIVServiceType GetKIVServiceType();
