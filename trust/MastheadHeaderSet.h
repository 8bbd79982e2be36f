#pragma once
// The headers of a masthead that signer decisions read; the masthead reader (site/) fills it from the
// masthead's signed part. Only the gather URL ("x-cadrel-site-gather-url") is needed here.

#include "text/CopiedUString.h"
#include "text/UStringRef.h"

class MastheadHeaderSet {
public:
    MastheadHeaderSet() = default;
    explicit MastheadHeaderSet(const UStringRef<UTF8>& gatherURL) : m_gatherURL(gatherURL) {}

    UStringRef<UTF8> GatherURL() const { return m_gatherURL.Ref(); }
    void SetGatherURL(const UStringRef<UTF8>& gatherURL) { m_gatherURL = CopiedUString<UTF8>(gatherURL); }

private:
    CopiedUString<UTF8> m_gatherURL;
};
