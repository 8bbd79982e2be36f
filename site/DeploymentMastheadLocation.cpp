/*
 * Reads the environment variable at each call and converts its text to a file location only when
 * that text differs from the one this thread converted last.
 */
#include "site/DeploymentMastheadLocation.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "text/Local8Bit.h"

namespace {

struct KeptPlace {
    bool known = false;
    std::string text;  // the variable's text the place was made from
    DeploymentMastheadPlace place;
};

// One per thread, so the returned reference needs no lock and other threads cannot change what it
// refers to.
thread_local KeptPlace tPlace;

}  // namespace

const DeploymentMastheadPlace& CurrentDeploymentMastheadPlace()
{
    const char* path = std::getenv("KIVClientActionMastheadPath");
    if (path == nullptr || *path == '\0') {
        if (IsLogging(U8("critical")))
            LogStreamHandler(U8("critical"), U8("")) << U8("Environment variable KIVClientActionMastheadPath missing.");
        throw UnknownMastheadLocation();
    }
    KeptPlace& kept = tPlace;
    if (!kept.known || kept.text != path) {
        // Cleared first, so that a conversion that throws does not leave a half-updated place
        // marked as known.
        kept.known = false;
        FileLocation location(UnixPlatform::ToUTF8(UStringRef<Local8Bit>(path, path + std::strlen(path))));
        kept.place.path = location.LibPath();
        kept.place.location = std::move(location);
        kept.text = path;
        kept.known = true;
    }
    return kept.place;
}

FileLocation GetDeploymentMastheadLocation() { return CurrentDeploymentMastheadPlace().location; }
