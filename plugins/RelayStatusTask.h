#pragma once

// "UpdateAndSendRelayStatus", every KIVRelay/IncomingRelayStatusPlugIn/UpdateAndSendRelayStatus minutes
// (default 15): puts this relay's own entry into the relay-status map and posts the whole map, deflated JSON, to
// the parent's "/relay-status"; the map is emptied only when the parent answers 200. The map's lock is held for
// the whole run, the post included, so a child's post that arrives meanwhile waits and is sent next time.
// A failure ends the run with every entry kept and goes to the scheduler, which logs it.
//
// The relay's own sites come from the gather state (its expected versions of the mirrored sites, asked without
// a requester address); the relay supplies them as a function.

#include <functional>

#include "platform/Event.h"
#include "plugins/RelayStatusMap.h"

class ClientRegistrationList;
class RelayHTTPRequester;
class TaskScheduler;

using RelayOwnSites = std::function<RelaySiteVersions()>;

void ScheduleRelayStatusTask(TaskScheduler& scheduler, SharedRelayStatusMap& map,
                             const ClientRegistrationList& registrations, RelayOwnSites ownSites,
                             const RelayHTTPRequester& requester);

void UpdateAndSendRelayStatusMap(SharedRelayStatusMap& map, const RelayHTTPRequester& requester,
                                 const ClientRegistrationList& registrations, const RelayOwnSites& ownSites,
                                 const UnixPlatform::Event& stop);
