#include "http/client/ClientAuthCredentials.h"

#include <sys/stat.h>

#include <string>

#include "crypto/X509Files.h"
#include "settings/InstallDirectories.h"

namespace {

bool Exists(const FileLocation& location)
{
    struct stat info;
    return ::stat(MakeString(location.Bytes()).c_str(), &info) == 0;
}

std::unique_ptr<ClientAuthCredentials> Load(const FileLocation& certificate, const FileLocation& ca,
                                            const FileLocation& key)
{
    if (!Exists(certificate) || !Exists(ca) || !Exists(key)) return nullptr;
    auto credentials = std::make_unique<ClientAuthCredentials>();
    credentials->certificate = ReadX509File(certificate);
    credentials->caCertificate = ReadX509File(ca);
    credentials->privateKey = ReadSecurePrivateKey(key, false);
    return credentials;
}

}  // namespace

std::unique_ptr<ClientAuthCredentials> LoadClientAuthCredentials()
{
    return Load(ClientCertificateLocation(), ClientCACertificateLocation(), ClientKeyLocation());
}

std::unique_ptr<ClientAuthCredentials> LoadLegacyClientAuthCredentials()
{
    FileLocation certificate = ClientCertificateLegacyLocation();
    FileLocation ca = ClientCACertificateLegacyLocation();
    if (!Exists(certificate) || !Exists(ca)) {
        certificate = ClientCertificateLocation();
        ca = ClientCACertificateLocation();
    }
    return Load(certificate, ca, ClientKeyLocation());
}
