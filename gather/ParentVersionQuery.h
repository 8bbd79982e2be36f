#pragma once

// The question put to the parent: which version (or many-version CRC) of a site it currently offers. The
// site gather's share answers it over the gather protocol; the gather state only asks, without its lock.

#include <cstdint>

#include "core/IPAddressUnified.h"
#include "core/NullOr.h"
#include "formats/URL.h"

class ParentVersionQuery {
public:
    virtual ~ParentVersionQuery() = default;
    // Throws when the parent cannot be asked or gives no usable answer.
    virtual uint32_t GetExpectedVersionOfParent(const URL& site, bool manyVersionCRC,
                                                const NullOr<IPAddressUnified>& requester) = 0;
};
