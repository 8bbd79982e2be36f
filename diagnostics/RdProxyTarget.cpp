/*
 * Decides whether a requested address is one the proxy may fetch, and returns it in resolved form.
 * The text is split at the first "?", both halves are checked character by character, the path is
 * resolved, and only then is it compared with the permitted paths. The comparison relies on the
 * earlier steps, so their order matters.
 */
#include "diagnostics/RdProxyTarget.h"

#include "formats/URLDotSegments.h"
#include "http/server/HTTPText.h"

namespace {

const char* const cAllowed[] = {
    "/cgi-bin/qvtrennavar/KIVGatherMirrorNew.exe",
    "/cgi-bin/qvtrennavar/ClientRegister.exe",
    "/cgi-bin/qvtrennavar/KIVMirrorRequest.exe",
};

// Unreserved characters and "/": no escapes, so nothing decodes into a dot segment or a separator later.
bool SafePathCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

bool SafeQueryCharacter(char c)
{
    // "%" is accepted here because the query is passed on still encoded; in the path it is
    // refused.
    return SafePathCharacter(c) || c == '=' || c == '&' || c == '%' || c == '+';
}

}  // namespace

std::optional<RdProxyTarget> ParseRdProxyTarget(const std::string& requestUrl)
{
    const size_t mark = requestUrl.find('?');
    std::string path = requestUrl.substr(0, mark);
    const std::string query = mark == std::string::npos ? std::string() : requestUrl.substr(mark + 1);
    // "//host/..." would be an authority, "scheme:..." a scheme; neither passes the character check below.
    if (path.empty() || path.compare(0, 2, "//") == 0) return std::nullopt;
    for (char c : path)
        if (!SafePathCharacter(c)) return std::nullopt;
    for (char c : query)
        if (!SafeQueryCharacter(c)) return std::nullopt;
    if (path.front() != '/') path.insert(path.begin(), '/');
    // Resolving comes before the comparison: "/cgi-bin/qvtrennavar/ClientRegister.exe/../x"
    // becomes "/cgi-bin/qvtrennavar/x", which matches no entry.
    const CopiedURLPath clean = RemoveDotSegments(URLPath(HTTPText::Ref(path)));
    const std::string resolved = HTTPText::Std(clean.UText());
    for (const char* allowed : cAllowed) {
        const std::string prefix(allowed);
        if (resolved.size() < prefix.size()) continue;
        if (!HTTPText::EqualIgnoringCase(resolved.substr(0, prefix.size()), prefix)) continue;
        // The prefix must end at a path boundary: "ClientRegister.exe/a" passes,
        // "ClientRegister.exe2" does not.
        if (resolved.size() == prefix.size() || resolved[prefix.size()] == '/')
            return RdProxyTarget{resolved, query};
    }
    return std::nullopt;
}
