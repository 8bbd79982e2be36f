#pragma once

// HTTPPlugInRegistry: maps request paths to the plug-ins that serve them and owns those plug-ins. Filled on
// the main thread before the server runs, read only afterwards (no lock). A path finds the plug-in of its
// longest registered prefix that ends at a "/" boundary, compared lower-cased and after percent decoding
// (so an encoded "/" separates segments too); a longer last segment that only begins with a registered
// name is no match. A later registration of the same path wins it; every plug-in stays owned until the
// registry is destroyed, after the server and its request threads.

#include <bitset>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "http/server/plugin/HTTPPlugIn.h"
#include "http/server/plugin/HTTPPlugInDispatch.h"
#include "text/CopiedUString.h"

class HTTPPlugInRegistry : public HTTPPlugInDispatch {
public:
    HTTPPlugInRegistry() = default;
    HTTPPlugInRegistry(const HTTPPlugInRegistry&) = delete;
    HTTPPlugInRegistry& operator=(const HTTPPlugInRegistry&) = delete;
    // Deletes the plug-ins in registration order.
    ~HTTPPlugInRegistry() override;

    void Register(std::unique_ptr<HTTPPlugIn> plugIn);
    void Register(HTTPPlugIn* plugIn);
    // Register, then the plug-in answers every path that finds no other.
    void RegisterDefault(HTTPPlugIn* plugIn);

    // The plug-in of the request path (the URL's path, leading "/" included), or the default (null when none).
    HTTPPlugIn* Lookup(const URLPath& path) const override;
    // Hands an allowed request to the plug-in's ProcessRequest.
    void ProcessRequest(HTTPPlugIn& plugIn, const HTTPRequestPtr& request, PlugInAnswers& answers,
                        const std::atomic<bool>& stopFlag, const HTTPServerConfiguration& configuration,
                        ThreadGroup& requestThreads) const override;
    // ThreadPerRequest plug-ins that let it (HTTPPlugIn::LoopReadsBody): a body still coming holds no thread
    // while the loop reads it.
    bool CollectsBody(const HTTPPlugIn& plugIn, const HTTPRequestParameters& request) const override;

    // Every mapped key (lower-cased path), in the map's order.
    std::vector<CopiedUString<UTF8>> GetPaths() const;

private:
    std::map<CopiedUString<UTF8>, HTTPPlugIn*> m_paths;
    // The same keys as bytes, searched by a view: a look-up makes no key of its own.
    std::map<std::string, HTTPPlugIn*, std::less<>> m_lookup;
    // Which key lengths below cKeyLengths occur (a longer key sets the last): most prefixes of a request's path
    // have a length no key has, and are passed over without a search.
    static constexpr std::size_t cKeyLengths = 256;
    std::bitset<cKeyLengths> m_keyLengths;
    HTTPPlugIn* m_default = nullptr;
    std::list<std::unique_ptr<HTTPPlugIn>> m_plugIns;
};
