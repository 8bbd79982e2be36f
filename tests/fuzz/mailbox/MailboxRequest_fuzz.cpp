// The JSON mailbox request from a child relay: text that parses and reads as a request writes back to text
// that reads to the same request.

#include <cstdint>
#include <cstdlib>

#include "core/DebuggableException.h"
#include "formats/JSONParser.h"
#include "mailbox/MailboxRequest.h"

namespace {

bool Same(const MailboxRequest& a, const MailboxRequest& b)
{
    if (a.version != b.version || a.actionSiteEpoch.IsNull() != b.actionSiteEpoch.IsNull())
        return false;
    if (!a.actionSiteEpoch.IsNull() && a.actionSiteEpoch.Value() != b.actionSiteEpoch.Value())
        return false;
    return a.mailboxVersions == b.mailboxVersions && a.clientVersions == b.clientVersions;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MailboxRequest request;
    try {
        request = ReadMailboxRequest(ParseJSONToTree(UStringRef<UTF8>(data, data + size)));
    } catch (const DebuggableException&) {
        return 0;
    }
    const AutoUString<UTF8> text = WriteMailboxRequest(request, UINT64_MAX);
    if (!Same(ReadMailboxRequest(ParseJSONToTree(text.Ref())), request))
        std::abort();
    return 0;
}
