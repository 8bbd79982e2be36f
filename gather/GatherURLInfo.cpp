/*
 * Splits the site tag off a gather URL, classifies the site by it and builds URLs of neighbouring
 * sites. Both constructors store the URL text, parse that copy and then call FindTag; the site
 * tests and numbers work on the tag it found.
 */
#include "gather/GatherURLInfo.h"

#include "formats/URLBuilder.h"
#include "formats/URLPathBuilder.h"

// The text base is listed first in the class and so is constructed first; URLInfo then parses the
// object's own copy and not the argument.
GatherURLInfo::GatherURLInfo(const UStringRef<UTF8>& text) : GatherURLText(URL(text)), URLInfo(GatherURLText::text)
{
    FindTag();
}

GatherURLInfo::GatherURLInfo(const URL& url) : GatherURLText(url), URLInfo(GatherURLText::text) { FindTag(); }

void GatherURLInfo::FindTag()
{
    if (!HasPath()) return;
    const UStringRef<UTF8> relative = Path().RelativePart();
    if (relative.IsEmpty()) return;
    const auto* begin = relative.begin();
    // Walks back from the end to the last slash: "a/b" gives "b", "a/" gives an empty tag.
    const auto* p = relative.end();
    while (p != begin && p[-1] != '/') --p;
    m_tag = UStringRef<UTF8>(p, relative.end());
}

bool GatherURLInfo::IsActionSite() const { return !m_tag.IsEmpty() && IsActionSiteTag(m_tag); }
bool GatherURLInfo::IsMailboxSite() const { return !m_tag.IsEmpty() && IsMailboxSiteTag(m_tag); }
bool GatherURLInfo::IsOperatorSite() const { return !m_tag.IsEmpty() && IsOperatorSiteTag(m_tag); }
bool GatherURLInfo::IsCustomSite() const { return !m_tag.IsEmpty() && IsCustomSiteTag(m_tag); }

bool GatherURLInfo::IsExternalSite() const
{
    // Without this test, an empty tag that none of the four kinds matches would count as external.
    if (m_tag.IsEmpty()) return false;
    return !IsOperatorSiteTag(m_tag) && !IsActionSiteTag(m_tag) && !IsMailboxSiteTag(m_tag) &&
           !IsCustomSiteTag(m_tag);
}

// The leading "::" picks the free function; the bare name would find this member.
uint32_t GatherURLInfo::OperatorSiteNumber() const { return ::OperatorSiteNumber(m_tag); }
uint64_t GatherURLInfo::MailboxSiteNumber() const { return ::MailboxSiteNumber(m_tag); }

URL GatherURLInfo::BuildSisterURL(const UStringRef<UTF8>& tag) const
{
    URLBuilder builder;
    if (HasScheme()) builder.Scheme(Scheme());
    if (HasAuthority()) builder.Authority(Authority());
    URLPathBuilder path = builder.Path();
    if (HasPath()) {
        const UStringRef<UTF8> relative = Path().RelativePart();
        const auto* start = relative.begin();
        // A component is added at each slash, so the text after the last one is dropped: "a/b/c"
        // with tag "t" becomes "a/b/t".
        for (const auto* p = relative.begin(); p != relative.end(); ++p) {
            if (*p != '/') continue;
            path.Add(UStringRef<UTF8>(start, p));
            start = p + 1;
        }
    }
    path.Add(tag);
    path.End();
    return builder.Finish();
}

URL GatherURLInfo::BuildActionSiteURL() const { return BuildSisterURL(ActionSiteTag()); }
