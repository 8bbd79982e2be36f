#pragma once
// The development PKI of tools/pki (its committed PEM files) and small builders of test certificates and
// CRLs, for the certificate, store and CRL tests.

#include "crypto/ASN1Values.h"
#include "crypto/Keys.h"
#include "crypto/X509CRL.h"
#include "crypto/X509Certificate.h"
#include "crypto/X509Stack.h"

#include <string>
#include <vector>

// The directory of the committed PKI files.
std::string DevPKIDirectory();
// NAME.cert.pem and NAME.key.pem of the development PKI (root, registrar, owner, operator, serversigning,
// relay, client, expired, notyetvalid, revoked); owner.crl.pem.
AutoX509 DevCertificate(const std::string& name);
AutoEVP_PKEY DevKey(const std::string& name);
AutoX509_CRL DevCRL();
std::string ReadTextFile(const std::string& path);

// A certificate made in the test: subject CN, issued by the issuer (self-signed when null), with the key's
// public part, validity from notBefore to notAfter seconds from now, signed with SHA-256.
struct TestCertificateSpec {
    std::string commonName = "test";
    X509* issuer = nullptr;
    EVP_PKEY* issuerKey = nullptr;
    long serial = 1;
    long notBefore = -3600;
    long notAfter = 86400;
    bool ca = false;
    bool subjectKeyID = true;
    std::vector<X509_EXTENSION*> extensions; // added as they are (copies)
};
AutoX509 MakeTestCertificate(const TestCertificateSpec& spec, EVP_PKEY* key);
// A 2048-bit key made once per test process and shared.
EVP_PKEY* SharedTestKey();
EVP_PKEY* SecondSharedTestKey();

// A version 2 CRL of the issuer dated lastUpdate, listing the serials, with an authority key identifier when
// the issuer has a subject key identifier, signed with the key.
AutoX509_CRL MakeTestCRL(X509* issuer, EVP_PKEY* key, const TimeObject& lastUpdate, const std::vector<long>& serials);
TimeObject UTCDate(unsigned year, int month, unsigned day);
// An ASN.1 time holding exactly the text (of any form, valid or not).
AutoASN1UTCTime MakeASN1TimeText(const std::string& text);
