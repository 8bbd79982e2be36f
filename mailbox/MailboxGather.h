#pragma once
// One gather exchange with the parent: POST the deflated request to "mailbox-request", read the binary
// response, then fetch every file and signer certificate it names that is not already below the base.
#include <cstdint>

#include "core/DebuggableException.h"
#include "crypto/OpenSSLHashValue.h"
#include "formats/URL.h"
#include "mailbox/MailboxRequest.h"
#include "platform/Event.h"
#include "platform/FileLocation.h"

class HTTPRequester;

// A downloaded file whose SHA-1 is not the one it was asked for by; nothing is stored for it.
class MailboxFileHashMismatch : public DebuggableException {};
// A downloaded signer certificate that does not read as a PEM certificate; nothing is stored for it.
class MailboxCertificateUnreadable : public DebuggableException {};

// The parent's response body is held within the body-size limit (HTTPBodySizeLimitReached past it).
MailboxResponse ProcessMailboxGather(const MailboxRequest& request, const URL& parent, const FileLocation& base,
                                     const HTTPRequester& requester, const UnixPlatform::Event& stop,
                                     bool verifyExisting);
void GatherMailboxFile(const OpenSSLHashValue& sha1, const URL& parent, const FileLocation& base,
                       const HTTPRequester& requester, const UnixPlatform::Event& stop, bool verifyExisting);
void GatherMailboxCertificate(uint32_t certificate, const URL& parent, const FileLocation& base,
                              const HTTPRequester& requester, const UnixPlatform::Event& stop, bool verifyExisting);
