#include "http/server/HTTPPlugInRegistry.h"

#include <string>

#include "formats/URLEncodedData.h"
#include "http/server/HTTPText.h"
#include "text/CaseMap.h"

namespace {

// Full Unicode lower-casing (root locale), so "Ä" and "ä" name the same path.
CopiedUString<UTF8> PathKey(const UStringRef<UTF8>& path)
{
    return CopiedUString<UTF8>(ToLower(path));
}

}  // namespace

HTTPPlugInRegistry::~HTTPPlugInRegistry()
{
    m_paths.clear();
    m_default = nullptr;
    while (!m_plugIns.empty())
        m_plugIns.pop_front();
}

void HTTPPlugInRegistry::Register(std::unique_ptr<HTTPPlugIn> plugIn)
{
    if (!plugIn) return;
    for (const CopiedUString<UTF8>& path : plugIn->Paths())
        m_paths[PathKey(path.Ref())] = plugIn.get();
    m_plugIns.push_back(std::move(plugIn));
}

void HTTPPlugInRegistry::Register(HTTPPlugIn* plugIn)
{
    Register(std::unique_ptr<HTTPPlugIn>(plugIn));
}

void HTTPPlugInRegistry::RegisterDefault(HTTPPlugIn* plugIn)
{
    Register(plugIn);
    if (plugIn) m_default = plugIn;
}

HTTPPlugIn* HTTPPlugInRegistry::Lookup(const URLPath& path) const
{
    const UStringRef<UTF8> relative = path.RelativePart();
    const AutoUString<UTF8> decoded = URLEncodedData(relative).DecodedUText();
    std::string key = HTTPText::Std(PathKey(decoded.Ref()).Ref());
    for (;;) {
        const auto found = m_paths.find(CopiedUString<UTF8>(HTTPText::Ref(key)));
        if (found != m_paths.end()) return found->second;
        const std::size_t slash = key.rfind('/');
        if (slash == std::string::npos) return m_default;
        key.erase(slash);
    }
}

void HTTPPlugInRegistry::ProcessRequest(HTTPPlugIn& plugIn, const HTTPRequestPtr& request,
                                        WritingHTTPConnectionPool& pool, const std::atomic<bool>& stopFlag,
                                        const HTTPServerConfiguration& configuration,
                                        ThreadGroup& requestThreads) const
{
    plugIn.ProcessRequest(request, pool, stopFlag, configuration, requestThreads);
}

std::vector<CopiedUString<UTF8>> HTTPPlugInRegistry::GetPaths() const
{
    std::vector<CopiedUString<UTF8>> paths;
    for (const auto& entry : m_paths)
        paths.push_back(entry.first);
    return paths;
}
