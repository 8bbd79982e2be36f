#pragma once
// The header hooks of a directory-listing request: what the relay tells its parent of the versions it (and
// the child that asked) holds, and the content URLs the parent names in its answer, always re-pointed at
// the host and port through which the parent was reached.

#include <cstdint>
#include <string>

#include "formats/URL.h"
#include "http/client/HeaderHandler.h"

class DirectoryHeaderHandler : public HeaderHandler {
public:
    void ProcessResponseHeader(const UStringRef<UTF8>& header) override;
    void ProcessRequestHeader(CopiedUString<UTF8>& block) override;

    std::string GetHttpLocalAddrString(const URL& request) const;
    std::string GetFullsiteUrlString(const URL& request) const;
    std::string GetAllDiffsUrlString(const URL& request) const;
    std::string GetSingleFullsiteUrlString(const URL& request) const;
    // The request's scheme and authority with the value's path; the value unchanged when it does not parse.
    static std::string MergeHostWithPath(const URL& request, const std::string& value);

    std::string lastServerDate;
    std::string clientManyVersion;
    uint32_t clientVersion = 0;
    uint32_t childVersion = 0;
    bool clientValid = false;

    std::string httpLocalAddrString;
    std::string fullsiteUrlString;
    std::string alldiffsUrlString;
    std::string singleFullsiteUrlString;
};

// The value of a field that starts a line of the raw block (name given with its colon, case-sensitive):
// blanks after the colon skipped, up to NUL, CR or LF; empty when no line starts with it.
std::string FindLineStartField(const std::string& block, const std::string& name);
