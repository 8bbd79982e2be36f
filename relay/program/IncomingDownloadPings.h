#pragma once
// Where the incoming-notification task hands the parent's download pings: an action's downloads, or a
// dynamic download by the CRC of its digest, became available above the relay.

#include <cstdint>

class IncomingDownloadPings {
public:
    virtual ~IncomingDownloadPings() = default;
    virtual void ProcessIndexedDownloadPing(uint32_t action) = 0;
    virtual void ProcessDynamicDownloadPing(uint32_t crc) = 0;
};
