#include "trust/ComputersRevoked.h"

#include <string>

#include "core/Buffer.h"
#include "crypto/CRLSupportingCertificates.h"
#include "crypto/X509Store.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "platform/FileItem.h"
#include "platform/TextFiles.h"
#include "trust/RevocationStore.h"

bool ComputersRevokedPolicy::IndirectRevocationIsAuthorized(X509* /*certificate*/, X509_CRL* carrier) const
{
    AutoX509Stack supporting = GetSupportingCertificates(carrier);
    if (!supporting) return false;
    X509* signer = FindIssuingCertificate(carrier, supporting);
    if (signer == nullptr) return false;
    AutoX509Stack chain = BuildVerifiedChain(m_trusted, signer, supporting, X509_PURPOSE_ANY);
    CheckRevocation(chain, X509RevocationStore::The());
    return true;
}

UStringRef<UTF8> ComputersRevokedFileName() { return U8("ComputersRevoked.crl"); }

AutoX509_CRL ReadComputersRevokedCRLFile(const FileLocation& location,
                                         const std::function<void(const UStringRef<UTF8>&)>& log)
{
    UnixPlatform::UnixFileInfo info;
    if (info.Set(location) != 0 || static_cast<uint64_t>(info.target.st_size) >= (uint64_t(1) << 32)) {
        return CreateX509_CRL();
    }
    AutoX509_CRL crl = CreateX509_CRL();
    try {
        const std::string bytes = ReadFileIntoRawString(location);
        ConstBuffer buffer(ConstData(bytes.data(), bytes.size()));
        ReadX509_CRL(buffer, crl);
        return crl;
    } catch (...) {
        if (log) log(U8("Failed to read the ComputersRevoked.crl."));
        return CreateX509_CRL();
    }
}

void UpdateComputersRevokedCRL(const ComputersRevokedSources& sources, const FileLocation& versionFolder)
{
    const FileLocation location = versionFolder.Child(ComputersRevokedFileName());
    if (!sources.IsListed(ComputersRevokedFileName())) return;
    UnixPlatform::UnixFileInfo info;
    if (info.Set(location) != 0) return;
    AutoX509_CRL crl = ReadComputersRevokedCRLFile(location, [](const UStringRef<UTF8>& text) {
        if (IsLogging(U8("debug"))) LogStreamHandler(U8("debug"), U8("")) << text;
    });
    AutoX509Stack candidates = sources.DeploymentSignerCertificates();
    X509RevocationStore::The().Add(crl, candidates);
}

bool IsComputerIndirectlyRevoked(X509* certificate, X509_STORE* trusted)
{
    const ComputersRevokedPolicy policy(trusted);
    return X509RevocationStore::The().IsIndirectlyRevoked(certificate, policy);
}
