#pragma once
// The gather loop's site-gather step: the oldest queued request runs on a thread of its own, and its outcome,
// success or any exception, becomes the site's gather status. Nothing escapes the thread.

#include <memory>

#include "gather/SiteGatherParams.h"
#include "http/client/HTTPRequester.h"
#include "platform/Event.h"
#include "platform/ThreadGroup.h"

class GatherOptionsManager;
class GatherState;

void ProcessOneSiteGatherRequest(ThreadGroup& group, const GatherOptionsManager& options,
                                 const UnixPlatform::Event& stop, GatherState& state, const HTTPRequester& requester);
// The thread body; returns normally in every case.
void ProcessSiteGatherRequest(const std::shared_ptr<const SiteGatherParams>& request,
                              const GatherOptionsManager& options, const UnixPlatform::Event& stop, GatherState& state,
                              const HTTPRequester& requester);
