#pragma once

// GatherURLInfo: a parsed gather URL with its site tag (the last component of the path's relative part, raw,
// empty when there is no path or the path ends with "/") and the site-kind tests. It keeps its own copy of
// the URL text, so the views it hands out live as long as it does; it is therefore neither copied nor moved.

#include <cstdint>

#include "formats/URL.h"
#include "formats/URLInfo.h"
#include "gather/SiteTags.h"
#include "text/UStringRef.h"

namespace gatherdetail {
struct GatherURLText {
    explicit GatherURLText(const URL& url) : text(url) {}
    URL text;
};
}  // namespace gatherdetail

class GatherURLInfo : private gatherdetail::GatherURLText, public URLInfo {
public:
    explicit GatherURLInfo(const UStringRef<UTF8>& text);
    explicit GatherURLInfo(const URL& url);
    GatherURLInfo(const GatherURLInfo&) = delete;
    GatherURLInfo& operator=(const GatherURLInfo&) = delete;

    UStringRef<UTF8> SiteTag() const { return m_tag; }

    bool IsActionSite() const;
    bool IsMailboxSite() const;
    bool IsOperatorSite() const;
    bool IsCustomSite() const;
    bool IsExternalSite() const;

    uint32_t OperatorSiteNumber() const;
    uint64_t MailboxSiteNumber() const;

    // Same scheme and authority, the path's components but the last as written, then the new tag; no query
    // and no fragment.
    URL BuildSisterURL(const UStringRef<UTF8>& tag) const;
    URL BuildActionSiteURL() const;

private:
    void FindTag();

    UStringRef<UTF8> m_tag;
};
