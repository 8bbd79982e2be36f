#pragma once
// The keys and certificates of encrypted reports: the relay's own decryption credentials (certificate and
// private key pairs, one "*.pvk" file each in the encryption-keys directory), their file and binary forms,
// self-signed credentials made on demand, and the deployment's report-encryption certificate taken from
// the text of its masthead's "Encryption-Certificate" part.
//
// Key files are private: written owner-only (0600) through a temporary file that is then renamed into
// place; a key file that others may read is still loaded, with a "critical" line saying so.

#include "core/DataReader.h"
#include "core/DebuggableException.h"
#include "crypto/EncryptionCredentials.h"
#include "crypto/PKCS7SignatureSet.h"
#include "formats/DataSerialize.h"
#include "platform/FileLocation.h"
#include "text/UStringRef.h"

#include <vector>

// The masthead has no encryption-certificate part: reports are not encrypted.
class NoEncryptionCertificateFound : public DebuggableException {};

// The configured encryption-keys directory: "Encryption Keys Directory" of the server-style section
// "Software\Tavrix\Trennavar Server\PostResults", by default (also when empty) "Encryption Keys" in the
// storage directory.
// Without a configured storage directory it throws, whatever the setting holds.
FileLocation RelayEncryptionCredentialsDirectory();

// Appends the credentials of every "*.pvk" file of the directory, in name order (a missing directory adds
// nothing). A file that cannot be read is skipped with the "critical" line "Could not load encryption key
// from {path}: {diagnostic}".
void LoadPossibleRecipientsFromDirectory(std::vector<EncryptionCredentials>& list, const FileLocation& directory);

// The first PEM private key of the file (empty pass phrase), then the first PEM certificate after it.
EncryptionCredentials ReadEncryptionCredentials(const FileLocation& file);
// Replaces the file whole with the unencrypted PKCS#8 key and the certificate, readable by the owner only.
void WriteEncryptionCredentials(const EncryptionCredentials& credentials, const FileLocation& file);

// A new 4096-bit RSA key and a self-signed certificate for it: version 1, no extensions, subject and issuer
// the common name, a random positive serial number, valid from now for 315360000 seconds, signed with
// SHA-256.
EncryptionCredentials GenericEncryptionCredentials(ConstData commonName);

// The binary record: the certificate's PEM text, then the key's unencrypted PKCS#8 PEM text, each a
// 32-bit little-endian count and the bytes. Reading replaces both members (PEMReadX509Failed or
// ReadPrivateKeyFailed when one does not parse).
void DataSerialize(DataWriter& out, EncryptionCredentials& credentials);
void DataSerialize(DataReader& in, EncryptionCredentials& credentials);

// The deployment's report-encryption certificate from a masthead: the masthead is read and its signers
// verified and authorised as a Trennavar or action-site masthead (the masthead reader's exceptions pass
// out), then the certificate of its "Encryption-Certificate" part is taken and checked for revocation as
// EncryptionCertificateFromPart does. NoEncryptionCertificateFound without that part. The forms with a
// signature set leave the masthead's signatures in it.
AutoX509 LoadEncryptionCertificate(const FileLocation& masthead);
AutoX509 LoadEncryptionCertificate(const UStringRef<UTF8>& masthead);
AutoX509 LoadEncryptionCertificateAndSignatures(const FileLocation& masthead, SignatureSet& signatures);
AutoX509 LoadEncryptionCertificateAndSignatures(const UStringRef<UTF8>& masthead, SignatureSet& signatures);

// The report-encryption certificate in the text of a verified masthead's "Encryption-Certificate" part:
// its first PEM certificate. NoEncryptionCertificateFound for an empty part, PEMReadX509Failed when it
// holds no certificate.
AutoX509 EncryptionCertificateFromPart(const UStringRef<UTF8>& partText);
// The same, refused with CertificateIndirectlyRevoked when an indirect revocation list of the process-wide
// store that the masthead's signers authorise revokes it (results/EncryptionCertificateRevocationPolicy.h).
AutoX509 EncryptionCertificateFromPart(const UStringRef<UTF8>& partText, const SignatureSet& signatures);
// The reader the deployment masthead holder is given at start-up (SetEncryptionCertificateReader): the part
// of the held masthead, checked with the held masthead's signers.
AutoX509 DeploymentEncryptionCertificateFromPart(const UStringRef<UTF8>& partText);
