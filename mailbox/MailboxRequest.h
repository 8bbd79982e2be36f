#pragma once
// The JSON request a relay POSTs to its parent's "mailbox-request":
//   {"version":1,"actionSiteEpoch":<us or null>,"mailboxVersions":[{"computerID":n,"version":"1,2"}...],
//    "clientVersions":[...]}
// Versions travel as their comma-joined text; the reader takes every run of digits as the next part.

#include <cstdint>
#include <vector>

#include "core/DebuggableException.h"
#include "core/NullOr.h"
#include "core/SharingPtr.h"
#include "formats/JSONValue.h"
#include "mailbox/MailboxRecords.h"
#include "text/AutoUString.h"

class UnknownMailboxRequestVersion : public DebuggableException {};

struct MailboxRequest {
    uint32_t version = 1;
    NullOr<Instant> actionSiteEpoch;
    std::vector<MailboxVersion> mailboxVersions;
    std::vector<MailboxVersion> clientVersions;
};

// Within the body-size limit (KIVRelay/HTTPServer/BodySizeLimit in MiB, default 100, read at each call);
// longer text throws HTTPBodySizeLimitReached.
AutoUString<UTF8> WriteMailboxRequest(const MailboxRequest& request);
// The same within a limit in bytes.
AutoUString<UTF8> WriteMailboxRequest(const MailboxRequest& request, uint64_t limit);

// Every member but "clientVersions" is required (NoSuchJSONValue); a wrong kind throws JSONTypeMismatch, an
// integer outside its field NumeralTooLarge, a version other than 1 UnknownMailboxRequestVersion.
MailboxRequest ReadMailboxRequest(const SharingPtr<JSONValue>& json);
