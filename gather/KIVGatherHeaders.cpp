/*
 * Copies the gather request's header fields into strings of its own, so the struct does not depend
 * on the request after construction. Both constructors end in the static lookup, which tries two
 * spellings of a name because a field may arrive under either.
 */
#include "gather/KIVGatherHeaders.h"

#include "http/server/HTTPText.h"

std::string KIVGatherHeaders::GetHeader(const HTTPHeaders& request, const char* dashName, const char* underscoreName)
{
    const auto dash = request.find(HTTPText::Ref(dashName));
    // An empty dash value does not end the search: dash "" with underscore "5" gives "5".
    if (dash != request.end() && !dash.Value().IsEmpty()) return HTTPText::Std(dash.Value());
    // The null test has to come before the underscore name is turned into a text reference.
    if (underscoreName == nullptr) return std::string();
    const auto underscore = request.find(HTTPText::Ref(underscoreName));
    if (underscore != request.end()) return HTTPText::Std(underscore.Value());
    return std::string();
}

KIVGatherHeaders::KIVGatherHeaders(const HTTPHeaders& request)
    : clientSiteVersion(GetHeader(request, "x-tavrix-client-site-version", "x_tavrix_client_site_version")),
      clientSiteManyVersion(
          GetHeader(request, "x-tavrix-client-site-many-version", "x_tavrix_client_site_many_version")),
      childSiteVersion(GetHeader(request, "x-tavrix-child-site-version", "x_tavrix_child_site_version")),
      clientValid(GetHeader(request, "x-tavrix-client-valid", "x_tavrix_client_valid")),
      directory(GetHeader(request, "x-tavrix-directory", "x_tavrix_directory")),
      userAgent(GetHeader(request, "User-Agent", nullptr)),
      lastServerDate(GetHeader(request, "x-tavrix-last-server-date", "x_tavrix_last_server_date"))
{
}

// The pointer returned by Parameters() lives until the delegated constructor has copied the
// fields.
KIVGatherHeaders::KIVGatherHeaders(const HTTPPlugInInterface& request) : KIVGatherHeaders(request.Parameters()->headers)
{
}

std::string KIVGatherHeaders::GetHeader(const HTTPPlugInInterface& request, const char* dashName,
                                        const char* underscoreName)
{
    return GetHeader(request.Parameters()->headers, dashName, underscoreName);
}
