#pragma once

// The two version questions a relay puts to its parent's gather CGI: the version the parent expects
// ("-siteversion") and the one the root server publishes ("-rootversion"). Both are one GET, the site URL in
// "?url=" encoded as the directory request's is (EncodeSiteURLParameter); the number is the first value of one
// answer header. Any failure is logged at "critical" and becomes UnableToGetVersionFromParent.

#include <cstdint>
#include <string>

#include "core/DebuggableException.h"
#include "core/IPAddressUnified.h"
#include "core/NullOr.h"
#include "formats/URL.h"
#include "gather/ParentVersionQuery.h"

class GatherState;
class HTTPRequester;

class UnableToGetVersionFromParent : public DebuggableException {};

// The header's value; an ExceptionPL when it is missing or empty.
std::string GetVersionHeaderFromParent(const URL& site, const char* command, const char* header, bool useCRC,
                                       const HTTPRequester& parent);
uint32_t GetExpectedVersionOfParent(const URL& site, bool useCRC, const HTTPRequester& parent,
                                    const NullOr<IPAddressUnified>& requester);
uint32_t GetCurrentVersionFromRoot(const URL& site, bool useCRC, GatherState& state, const HTTPRequester& parent,
                                   const NullOr<IPAddressUnified>& requester);

// The gather state's question to the parent, over the parent requester.
class ParentSiteVersionQuery : public ParentVersionQuery {
public:
    explicit ParentSiteVersionQuery(const HTTPRequester& parent) : m_parent(parent) {}
    uint32_t GetExpectedVersionOfParent(const URL& site, bool manyVersionCRC,
                                        const NullOr<IPAddressUnified>& requester) override
    {
        return ::GetExpectedVersionOfParent(site, manyVersionCRC, m_parent, requester);
    }

private:
    const HTTPRequester& m_parent;
};
