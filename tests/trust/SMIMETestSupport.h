#pragma once
// Fixtures of the S/MIME and policy tests: OpenSSL start-up with the build's crypto library, a temporary
// directory, the development PKI's keys and certificates (tools/pki/dev), certificates made at test time
// with those keys, the openssl command, and feeding a message text to SignedMessageMaker.

#include "crypto/Keys.h"
#include "crypto/PKCS7SignaturePolicy.h"
#include "crypto/X509Attribute.h"
#include "crypto/PKCS7SignatureSet.h"
#include "crypto/X509Certificate.h"
#include "crypto/X509Stack.h"

#include <string>
#include <utility>
#include <vector>

namespace SMIMETest {

void StartOpenSSL();

class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string DevPKIFile(const std::string& name);
AutoX509 DevCertificate(const std::string& name);
AutoEVP_PKEY DevKey(const std::string& name);

std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);
// "openssl <arguments>", its output discarded; true on success.
bool RunOpenSSL(const std::string& arguments);

// A certificate signed at test time: subject entries in order, issued by the issuer with its key
// (self-signed when there is none), validity relative to now in seconds.
struct CertificateSpec {
    std::vector<std::pair<int, std::string>> subject;
    X509* issuer = nullptr;
    EVP_PKEY* issuerKey = nullptr;
    long serial = 1;
    long notBefore = -3600;
    long notAfter = 10L * 365 * 86400;
    bool ca = false;
    std::vector<X509_EXTENSION*> extensions; // copied in
};
AutoX509 MakeCertificate(const CertificateSpec& spec, EVP_PKEY* key);

// A site hierarchy shaped like a deployment, keyed with the development PKI's keys: root, registrar
// ("ActionSite Registrar: ..."), site owner (Server:, GatherURL: entries, O) and an operator issued by the
// owner. The owner signs mastheads (chain of 3), the operator site content (chain of 4).
struct SiteHierarchy {
    AutoEVP_PKEY rootKey, registrarKey, ownerKey, operatorKey;
    AutoX509 root, registrar, owner, operatorCertificate;

    // Knobs read by Make (keys already set are kept).
    std::string rootName = "KIV Test Root";
    std::string registrarName = "ActionSite Registrar: KIV Development";
    std::string server = "relay.example.test";
    std::string organization = "KIV Development";
    long ownerSerial = 4100;
    std::string operatorType = "Administrator"; // empty: no Type: entry
    long operatorSerial = 4200;

    void Make();
    // Another operator of the owner, with the operator's key.
    AutoX509 MakeOperator(const std::string& name, const std::string& type, long serial,
                          const std::vector<X509_EXTENSION*>& extensions = {}) const;
    // owner, registrar, root (the certificates a masthead signature carries).
    AutoX509Stack OwnerChain() const;
};

// Adds to the set one detached SHA-256 signature of the content by the certificate with its key, carrying
// the certificate and the others given, with extra signed attributes, and verifies the set.
void AddVerifiedSignature(SignatureSet& set, const std::string& content, X509* certificate, EVP_PKEY* key,
                          const std::vector<X509*>& carried, std::vector<AutoX509Attribute> extraAttributes = {});

// Trusts one root and accepts every chain it builds.
class TrustRootPolicy : public PKCS7SignaturePolicy {
public:
    explicit TrustRootPolicy(X509* root) { AddTrustedCertificate(root); }
    void CheckAuthorization(const PKCS7SignaturePolicyParameter&) const override {}
};

// Feeds the message through MessageMaker into SignedMessageMaker; returns the content part with each line
// break written as "\n".
std::string ParseSignedMessage(const std::string& message, SignatureSet& signatures);

inline std::string Text(ConstData bytes)
{
    return std::string(bytes.Chars(), bytes.Length());
}

} // namespace SMIMETest
