#pragma once

// SiteGatherParams: one gather request, a plain value copied into the gather queue and into the site's
// status record.

#include <cstdint>

#include "core/IPAddressUnified.h"
#include "core/ManyVersion.h"
#include "core/NullOr.h"
#include "gather/VersionOrCRC.h"
#include "text/CopiedUString.h"
#include "text/time/TimeObject.h"

struct SiteGatherParams {
    uint32_t siteID = 0;
    uint32_t currentVersion = 0;
    VersionOrCRC expectedVersionOrCRC;
    ManyVersion currentManyVersion;
    CopiedUString<UTF8> url;
    TimeObject actionSiteEpoch;
    uint32_t deploymentSerialNumber = 0;
    uint32_t requestedVersion = 0;
    ManyVersion requestedManyVersion;
    bool repair = false;
    bool consoleSite = false;
    bool unsubscribe = false;
    bool anyVersion = false;
    NullOr<IPAddressUnified> requester;
};
