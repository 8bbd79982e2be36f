#pragma once

// The server side of a persistent-connection request, for the relay's server hook: an accepted connection
// gets 200 with "x-tavrix-persistent-hb-frequency" and then belongs to the registry (it leaves the server's
// poll set and read time-out for good); a refused one gets 500 with an empty body through answers. False when
// the request is not a persistent-connection request.

#include "http/server/HTTPRequestParameters.h"
#include "http/server/plugin/PlugInAnswers.h"
#include "notify/PersistentConnectionRegistry.h"

bool AnswerPersistentConnectionRequest(PersistentConnectionRegistry& registry, const HTTPRequestPtr& request,
                                       PlugInAnswers& answers);
