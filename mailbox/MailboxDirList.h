#pragma once
// The signed directory list a client receives as its mailbox: a "multipart/x-directory2" list with the fixed
// boundary "koCbHE", so that its bytes follow from the stored record alone. The relay holds no key for it:
// it writes the list again, digests it and rebuilds the PKCS#7 signature around the root's stored
// signature value. The signing side (HashMailboxDirList, SignMailbox) makes what the relay later stores.
//
// Signed attributes, in this order: content type (data), signing time (the record's time stamp, UTCTime),
// message digest (of the list), and the intended site "mailboxsite<ID>".

#include <cstdint>
#include <map>
#include <vector>

#include "core/DataReceiver.h"
#include "core/ManyVersion.h"
#include "crypto/OpenSSLHashReceiver.h"
#include "crypto/OpenSSLHashValue.h"
#include "crypto/PKCS7Object.h"
#include "mailbox/MailboxRecords.h"
#include "text/IANANamedTextEncoding.h"
#include "text/time/Instant.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

// Start, the list, ReceiveEnd. A reference to a file missing from the map is a requirement failure; an
// attribute holding CR or LF throws LineContainsLineBreak (the list would no longer say what was signed).
void WriteMailboxDirList(DataReceiver& out, Instant actionSiteEpoch, Instant timestamp, const ManyVersion& version,
                         const std::vector<MailboxFileReference>& references,
                         const std::map<uint64_t, MailboxFile>& files, const IANANamedTextEncoding& encoding);
// Binds the receiver to the algorithm's digest and writes the list into it.
void HashMailboxDirList(OpenSSLHashReceiver& hash, int32_t algorithm, Instant actionSiteEpoch, Instant timestamp,
                        const ManyVersion& version, const std::vector<MailboxFileReference>& references,
                        const std::map<uint64_t, MailboxFile>& files, const IANANamedTextEncoding& encoding);
// Detached signed data carrying the certificate and one signer whose encrypted digest is the given value.
AutoPKCS7 MakeMailboxPKCS7(uint64_t computerID, const OpenSSLHashReceiver& hash, Instant timestamp, X509* certificate,
                           ConstData signature);
// The key's signature over the DER of the four attributes; empty when the digest's algorithm is not on the
// signature allow-list.
std::vector<unsigned char> SignMailbox(uint64_t computerID, const OpenSSLHashValue& digest, Instant timestamp,
                                       EVP_PKEY* key);
// 64 when "sha1" is an allowed signature algorithm, else 672.
int32_t GetEffectiveMailboxHash();
