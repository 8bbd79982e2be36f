#pragma once
// The site-certificate readers beyond those the signature policies need (trust/SiteCertificates.h): the
// site name, hash list and permission attributes, the common name, server-signing certificates, the owner
// of a signature set's first authorised signer, and the legacy root of the signing hierarchy. Readers never
// throw: a null certificate or a missing attribute gives an empty result (true for the permissions).

#include "core/ConstData.h"
#include "crypto/HashAlgorithmSet.h"
#include "crypto/PKCS7SignatureSet.h"
#include "crypto/X509Certificate.h"
#include "trust/SiteCertificates.h"

#include <openssl/x509.h>

ConstData CommonName(X509* certificate);
// The value after the head of the first subject entry that begins with it.
ConstData FirstNameWithHead(X509* certificate, ConstData head);
ConstData FirstNameWithHead(X509_REQ* request, ConstData head);
ConstData SiteName(X509* certificate);  // "Sitename:"
ConstData HashName(X509* certificate);  // "Hash:"
// The "Hash:" list read as a "micalg" parameter.
HashAlgorithmSet Hash(X509* certificate);
// Absent, empty, or exactly "Enable".
bool CustomActions(X509* certificate);
bool CustomRetrievedProperties(X509* certificate);
// The common name begins with "ServerSigningCertificate".
bool IsServerSigningCertificate(X509* certificate);
// The owner certificate of the set's first authorised signer (which must exist).
X509* OwnerCertificate(const PKCS7SignatureSet& signatures);
// The signing hierarchy's older root, trusted for mastheads only while "sha1" signatures are allowed. The
// build carries none (the development PKI has one root): an empty holder.
AutoX509 TavrixCertificate();
