#pragma once
// Where mailbox data lies below the mailbox base directory (the web root's "mailbox", so the disk layout is
// also the URL layout a child fetches), and the parent's URLs for it:
//   files/aa/bb/h                   a mailbox file, h its SHA-1 in lower-case hex, aa and bb its first digits
//   files/aa/bb/h.decrypted(YWF)    decrypted copies
//   certificates/n.crt              signer certificate n
//   Mailboxes.db                    the database

#include <cstdint>
#include <string>

#include "crypto/OpenSSLHashValue.h"
#include "formats/URL.h"
#include "formats/URLPath.h"
#include "platform/FileLocation.h"

FileLocation MailboxFileDirectory(const FileLocation& base);
FileLocation MailboxFileLocation(const FileLocation& base, const OpenSSLHashValue& sha1);
FileLocation DecryptedFileLocation(const FileLocation& base, const OpenSSLHashValue& sha1);
FileLocation DecryptedYWFFileLocation(const FileLocation& base, const OpenSSLHashValue& sha1);
FileLocation MailboxCertificateDirectory(const FileLocation& base);
FileLocation MailboxCertificateLocation(const FileLocation& base, uint32_t certificate);
FileLocation MailboxDatabaseLocation(const FileLocation& base);
// Whether a path relative to the web root names the database below its "mailbox" or one of SQLite's files
// beside it: they lie in the web root but are never served.
bool IsMailboxDatabaseWebPath(const std::string& relative);

// The URL's scheme, user, host and port with the path /mailbox/files/aa/bb/h; no query, no fragment.
URL MailboxFileURL(const URL& parent, const OpenSSLHashValue& sha1);
// aa/bb/h, relative.
CopiedURLPath MailboxFileURLPath(const OpenSSLHashValue& sha1);
// /mailbox/certificates/n.crt.
URL MailboxCertificateURL(const URL& parent, uint32_t certificate);
// /mailbox-request.
URL MailboxRequestURL(const URL& parent);
