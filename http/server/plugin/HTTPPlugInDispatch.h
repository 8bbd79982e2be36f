#pragma once

// HTTPPlugInDispatch: what the server loop needs of the plug-in framework: the plug-in registered for a
// request's path, and the hand-over of an allowed request to it (on a thread of its own, within its thread
// limit). The plug-in registry implements it; None() finds no plug-in, so every path is a static file.
// Whatever works on the request's connection after ProcessRequest returns (a request thread) takes a
// RequestHold on it first, there, and lets go when done: the connection then comes back to the loop.

#include <atomic>

#include "formats/URLPath.h"
#include "http/server/HTTPRequestParameters.h"

class HTTPPlugIn;
class HTTPServerConfiguration;
class ThreadGroup;
class PlugInAnswers;

class HTTPPlugInDispatch {
public:
    virtual ~HTTPPlugInDispatch() = default;
    // Null when no plug-in claims the path.
    virtual HTTPPlugIn* Lookup(const URLPath& path) const = 0;
    virtual void ProcessRequest(HTTPPlugIn& plugIn, const HTTPRequestPtr& request, PlugInAnswers& answers,
                                const std::atomic<bool>& stopFlag, const HTTPServerConfiguration& configuration,
                                ThreadGroup& requestThreads) const = 0;
    // Whether the loop reads the request's body before it hands it on (BodyCollector): for a plug-in that runs
    // each request on a thread of its own and does not decide by the length first; none by default.
    virtual bool CollectsBody(const HTTPPlugIn&, const HTTPRequestParameters&) const { return false; }

    static const HTTPPlugInDispatch& None();
};
