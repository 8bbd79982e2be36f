#pragma once

// What "rd-proxy" may fetch: only the three CGI paths that the diagnostics page's links and forms name (the
// gather mirror, client register and download status paths, or a path below one of them), given as a path
// alone (no scheme or authority), with its dot segments removed.

#include <optional>
#include <string>

struct RdProxyTarget {
    std::string path;   // "/cgi-bin/qvtrennavar/...", dot segments removed
    std::string query;  // encoded query text that came with the "RequestUrl" value ("" for none)
};

// Empty when the "RequestUrl" value names anything else.
std::optional<RdProxyTarget> ParseRdProxyTarget(const std::string& requestUrl);
