#pragma once

// KIVGatherHeaders: the request fields the gather CGI reads, each looked up first under its dash name (taken
// when present and not empty), then under its underscore name (taken even when empty); empty when absent.

#include <string>

#include "http/server/HTTPHeaders.h"
#include "http/server/plugin/HTTPPlugInInterface.h"

struct KIVGatherHeaders {
    KIVGatherHeaders() = default;
    explicit KIVGatherHeaders(const HTTPHeaders& request);
    // The request's own header map.
    explicit KIVGatherHeaders(const HTTPPlugInInterface& request);

    // A null underscore name looks under the dash name only.
    static std::string GetHeader(const HTTPHeaders& request, const char* dashName, const char* underscoreName);
    static std::string GetHeader(const HTTPPlugInInterface& request, const char* dashName,
                                 const char* underscoreName);

    std::string clientSiteVersion;
    std::string clientSiteManyVersion;
    std::string childSiteVersion;
    std::string clientValid;
    std::string directory;
    std::string userAgent;
    std::string lastServerDate;
};
