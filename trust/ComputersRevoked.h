#pragma once
// The action site's "ComputersRevoked.crl": a CRL whose indirect-revocation lists name the certificates of
// managed computers that are no longer trusted. Each gathered version of the action site adds it to the
// revocation store; a client certificate listed there is refused only when the carrier's signer, found among
// the carrier's own supporting certificates, chains to the server's trusted store and is not revoked itself.
//
// Upward link: the action site's file list and the deployment masthead's signers belong to the site content
// formats (site/), above this layer; the gatherer hands them in through ComputersRevokedSources.

#include <functional>

#include "crypto/X509CRL.h"
#include "crypto/X509Stack.h"
#include "platform/FileLocation.h"
#include "text/UStringRef.h"
#include "trust/IndirectRevocation.h"

#include <openssl/x509_vfy.h>

class ComputersRevokedPolicy : public IndirectRevocationPolicy {
public:
    explicit ComputersRevokedPolicy(X509_STORE* trusted) : m_trusted(trusted) {}
    // The certificate is not looked at; a signer chain that does not verify, or is revoked, throws.
    bool IndirectRevocationIsAuthorized(X509* certificate, X509_CRL* carrier) const override;

private:
    X509_STORE* m_trusted;  // not owned
};

// What the gatherer knows of the gathered action-site version.
class ComputersRevokedSources {
public:
    virtual ~ComputersRevokedSources() = default;
    // Whether the version's file list has an entry of that name at the top of the site.
    virtual bool IsListed(const UStringRef<UTF8>& fileName) const = 0;
    // Every certificate of the chains of the deployment masthead's authorised signers, read and verified now;
    // the masthead's errors pass out.
    virtual AutoX509Stack DeploymentSignerCertificates() const = 0;
};

// "ComputersRevoked.crl"
UStringRef<UTF8> ComputersRevokedFileName();

// Adds the version's computers-revoked CRL to X509RevocationStore::The() when the file list names it and it is
// on the disk.
void UpdateComputersRevokedCRL(const ComputersRevokedSources& sources, const FileLocation& versionFolder);
// The CRL of the DER file, or a new empty CRL (with "Failed to read the ComputersRevoked.crl." to the log
// function when the file exists but cannot be read or decoded).
AutoX509_CRL ReadComputersRevokedCRLFile(const FileLocation& location,
                                         const std::function<void(const UStringRef<UTF8>&)>& log);
bool IsComputerIndirectlyRevoked(X509* certificate, X509_STORE* trusted);
