#include "diagnostics/CrossSiteRequest.h"

#include <string>

#include "http/server/HTTPHeaders.h"
#include "http/server/HTTPText.h"

bool IsCrossSiteRequest(const HTTPHeaders& headers)
{
    using HTTPText::EqualIgnoringCase;
    if (headers.Has(U8("Sec-Fetch-Site"))) {
        const std::string site = HTTPText::Std(headers.ValueOrEmpty(U8("Sec-Fetch-Site")));
        if (!EqualIgnoringCase(site, "same-origin") && !EqualIgnoringCase(site, "none")) return true;
    }
    if (!headers.Has(U8("Origin"))) return false;
    const std::string origin = HTTPText::Std(headers.ValueOrEmpty(U8("Origin")));
    const size_t separator = origin.find("://");
    if (separator == std::string::npos) return true;
    std::string authority = origin.substr(separator + 3);
    if (!authority.empty() && authority.back() == '/') authority.pop_back();
    return !EqualIgnoringCase(authority, HTTPText::Std(headers.ValueOrEmpty(U8("Host"))));
}
