#include "http/server/plugin/HTTPPlugInRegistry.h"

#include <algorithm>
#include <string>
#include <string_view>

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
    for (const CopiedUString<UTF8>& path : plugIn->Paths()) {
        CopiedUString<UTF8> key = PathKey(path.Ref());
        m_lookup[HTTPText::Std(key.Ref())] = plugIn.get();
        m_keyLengths.set(std::min<std::size_t>(key.Ref().SizeInUnits(), cKeyLengths - 1));
        m_paths[std::move(key)] = plugIn.get();
    }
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
    const std::size_t n = relative.SizeInUnits();
    // A path of ASCII without escapes (nearly every request's) decodes to itself, and its full lower case is
    // the ASCII one: lowered into local storage, its prefixes are looked up as views.
    char lowered[256];
    bool simple = n <= sizeof lowered;
    for (std::size_t i = 0; simple && i < n; ++i) {
        const unsigned char c = relative.begin()[i];
        if (c >= 0x80 || c == '%')
            simple = false;
        else
            lowered[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    std::string decodedKey;
    std::string_view key;
    if (simple) {
        key = std::string_view(lowered, n);
    } else {
        const AutoUString<UTF8> decoded = URLEncodedData(relative).DecodedUText();
        decodedKey = HTTPText::Std(PathKey(decoded.Ref()).Ref());
        key = decodedKey;
    }
    for (;;) {
        if (m_keyLengths.test(std::min(key.size(), cKeyLengths - 1))) {
            const auto found = m_lookup.find(key);
            if (found != m_lookup.end()) return found->second;
        }
        const std::size_t slash = key.rfind('/');
        if (slash == std::string_view::npos) return m_default;
        key = key.substr(0, slash);
    }
}

void HTTPPlugInRegistry::ProcessRequest(HTTPPlugIn& plugIn, const HTTPRequestPtr& request,
                                        PlugInAnswers& answers, const std::atomic<bool>& stopFlag,
                                        const HTTPServerConfiguration& configuration,
                                        ThreadGroup& requestThreads) const
{
    plugIn.ProcessRequest(request, answers, stopFlag, configuration, requestThreads);
}

std::vector<CopiedUString<UTF8>> HTTPPlugInRegistry::GetPaths() const
{
    std::vector<CopiedUString<UTF8>> paths;
    for (const auto& entry : m_paths)
        paths.push_back(entry.first);
    return paths;
}

bool HTTPPlugInRegistry::CollectsBody(const HTTPPlugIn& plugIn, const HTTPRequestParameters& request) const
{
    return plugIn.Model() == HTTPPlugIn::ThreadPerRequest && plugIn.LoopReadsBody(request);
}
