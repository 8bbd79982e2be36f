/*
 * Climbs from the target to the web root collecting names, then resolves the resulting path
 * against the relay's base URL, which is built at the first call.
 */
#include "gather/RelayFileURL.h"

#include "formats/URLResolution.h"
#include "http/server/HTTPText.h"
#include "settings/ConfigurationNumber.h"
#include "text/ExceptionPL.h"

namespace {

const URL& RelayBaseURL()
{
    static const URL base = [] {
        const ConfigurationString hostname(cConfigurationServer, U8("Trennavar Server"), U8("Installer"),
                                           U8("Hostname"), U8("http://127.0.0.1:52311"));
        return URL(hostname.value.Ref());
    }();
    return base;
}

}  // namespace

std::string MakeRelayFileURL(const FileLocation& webRoot, const FileLocation& target, bool isFolder)
{
    // The climb meets the last name first, so names go in front: folder a/b below the root starts
    // as "/", becomes "/b/" and ends as "/a/b/". A file starts from an empty text and gets no
    // final slash.
    std::string path = isFolder ? "/" : "";
    FileLocation at = target;
    while (at != webRoot) {
        const FileLocation parent = at.Parent();
        // Only locations below the web root are passed; anything else must not loop.
        if (parent == at) throw ExceptionPL(U8("The location lies outside the web root"));
        path = "/" + HTTPText::Std(at.Name().NameURef()) + path;
        at = parent;
    }
    return HTTPText::Std((URL(HTTPText::Ref(path)) + RelayBaseURL()).UTextWithFragment());
}
