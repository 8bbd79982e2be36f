#pragma once
// A small certificate authority made with the openssl command, for the revocation and name tests: keys
// (P-256), certificates with subject and authority key identifiers, CRLs with a chosen thisUpdate, revoked
// serials and extra extensions (the supporting-certificates and indirect-revocation extensions as raw DER).

#include <string>
#include <vector>

#include "crypto/X509CRL.h"
#include "crypto/X509Certificate.h"

namespace secretstest {

class TestCA {
public:
    // A self-signed root in its own folder below directory.
    TestCA(const std::string& directory, const std::string& name, const std::string& subject = "");
    // A CA issued by issuer; subject "/CN=" + name unless subject is given.
    TestCA(const std::string& directory, const std::string& name, const TestCA& issuer, const std::string& subject = "",
           const std::string& keyOf = "", const std::string& serial = "");

    // A certificate (CA:FALSE) issued by this CA with the serial (hex); its path.
    // extensions replaces the default extension lines of the certificate.
    std::string Issue(const std::string& name, const std::string& serialHex, const std::string& extensions = "") const;

    struct CRLOptions {
        std::string thisUpdate = "20250101000000Z";
        std::vector<std::string> revokedSerials;  // hex
        bool authorityKeyID = true;
        std::vector<std::string> extensionLines;  // extra lines of the CRL extension section
    };
    static CRLOptions At(const std::string& thisUpdate, std::vector<std::string> revoked = {}, bool keyed = true,
                         std::vector<std::string> lines = {})
    {
        CRLOptions options;
        options.thisUpdate = thisUpdate;
        options.revokedSerials = std::move(revoked);
        options.authorityKeyID = keyed;
        options.extensionLines = std::move(lines);
        return options;
    }
    // The CRL's DER file.
    std::string MakeCRL(const std::string& fileName, const CRLOptions& options) const;

    const std::string& CertificatePath() const { return m_certificate; }
    const std::string& KeyPath() const { return m_key; }
    const std::string& Folder() const { return m_folder; }

private:
    std::string m_folder;
    std::string m_name;
    std::string m_key;
    std::string m_certificate;
};

inline TestCA::CRLOptions CRLAt(const std::string& thisUpdate, std::vector<std::string> revoked = {},
                                bool keyed = true, std::vector<std::string> lines = {})
{
    return TestCA::At(thisUpdate, std::move(revoked), keyed, std::move(lines));
}

// Runs the shell command and fails the test when it does not succeed; its output.
std::string MustRun(const std::string& command);
// The DER bytes of a PEM or DER certificate file.
std::string CertificateDER(const std::string& path);
// Lower-case hex of bytes, and the DER of [1] IMPLICIT SET OF the given encodings.
std::string Hex(const std::string& bytes);
std::string ContextSetOf(const std::vector<std::string>& encodings);
// The TBSCertList of a DER CRL file.
std::string TBSCertList(const std::string& crlPath);

AutoX509 LoadCertificate(const std::string& path);
AutoX509_CRL LoadCRL(const std::string& derPath);

}  // namespace secretstest
