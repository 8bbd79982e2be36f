#pragma once

// What the gather state tells the computers below when a site gets a new committed version. The relay's
// outgoing notification queue implements it; the gather state only hands the event over.

#include <cstdint>

#include "core/ManyVersion.h"
#include "text/UStringRef.h"

class SiteChangeNotifier {
public:
    virtual ~SiteChangeNotifier() = default;
    virtual void NewActionSite(const ManyVersion& version) = 0;
    virtual void NewExternalSite(const UStringRef<UTF8>& url, uint32_t version) = 0;
    // Operator, mailbox and custom sites.
    virtual void NewLocalSite(const UStringRef<UTF8>& url, const ManyVersion& version) = 0;
};
