#include "site/DeploymentMastheadLocation.h"

#include <cstdlib>
#include <cstring>

#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "text/Local8Bit.h"

FileLocation GetDeploymentMastheadLocation()
{
    const char* path = std::getenv("KIVClientActionMastheadPath");
    if (path == nullptr || *path == '\0') {
        if (IsLogging(U8("critical")))
            LogStreamHandler(U8("critical"), U8("")) << U8("Environment variable KIVClientActionMastheadPath missing.");
        throw UnknownMastheadLocation();
    }
    return FileLocation(UnixPlatform::ToUTF8(UStringRef<Local8Bit>(path, path + std::strlen(path))));
}
