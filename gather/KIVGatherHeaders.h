#pragma once

// KIVGatherHeaders: the request fields the gather CGI reads, each looked up first under its dash name (taken
// when present and not empty), then under its underscore name (taken even when empty); empty when absent.

#include <string>

#include "http/server/HTTPHeaders.h"

struct KIVGatherHeaders {
    KIVGatherHeaders() = default;
    explicit KIVGatherHeaders(const HTTPHeaders& request);

    static std::string GetHeader(const HTTPHeaders& request, const char* dashName, const char* underscoreName);

    std::string clientSiteVersion;
    std::string clientSiteManyVersion;
    std::string childSiteVersion;
    std::string clientValid;
    std::string directory;
    std::string userAgent;
    std::string lastServerDate;
};
