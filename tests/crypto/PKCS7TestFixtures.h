#pragma once
// Fixtures of the PKCS#7 tests: the development PKI's certificates and keys, files in a test's temporary
// directory, and the openssl command that makes signatures and envelopes at test time.

#include "crypto/Keys.h"
#include "crypto/X509Certificate.h"

#include <string>
#include <vector>

namespace PKCS7Fixtures {

AutoX509 LoadCertificateFile(const std::string& path);
AutoEVP_PKEY LoadKeyFile(const std::string& path);

#ifdef KIV_SOURCE_DIR
// "tools/pki/dev/<name>" of the source tree (the build defines the macro for test executables only, so
// these stay inline).
inline std::string DevPKIFile(const std::string& name)
{
    return std::string(KIV_SOURCE_DIR) + "/tools/pki/dev/" + name;
}
// "<name>.cert.pem" and "<name>.key.pem" of the development PKI.
inline AutoX509 LoadCertificate(const std::string& name)
{
    return LoadCertificateFile(DevPKIFile(name + ".cert.pem"));
}
inline AutoEVP_PKEY LoadKey(const std::string& name)
{
    return LoadKeyFile(DevPKIFile(name + ".key.pem"));
}

#endif

std::vector<unsigned char> ReadBytes(const std::string& path);
std::string ReadText(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);

// Runs "openssl <arguments>" through the shell, its output discarded; true on success.
bool RunOpenSSL(const std::string& arguments);

// A detached DER signature of the file by the PKI's "<signer>" with the digest, carrying the chain file.
// Extra arguments go before the file names (for example "-nodetach").
std::vector<unsigned char> SignFileWith(const std::string& pkiDirectory, const std::string& file,
                                        const std::string& signer, const std::string& digest,
                                        const std::string& directory, const std::string& extra);
// Makes "<directory>/expiredsigner.cert.pem" and ".key.pem" (an S/MIME signer issued by the PKI's owner whose
// validity ended a day before it began) and copies the chain file beside them, so that SignFileWith can use
// the directory as its PKI.
void MakeExpiredSignerWith(const std::string& pkiDirectory, const std::string& directory);

#ifdef KIV_SOURCE_DIR
inline void MakeExpiredSigner(const std::string& directory)
{
    MakeExpiredSignerWith(DevPKIFile(""), directory);
}
inline std::vector<unsigned char> SignFile(const std::string& file, const std::string& signer,
                                           const std::string& digest, const std::string& directory,
                                           const std::string& extra = "")
{
    return SignFileWith(DevPKIFile(""), file, signer, digest, directory, extra);
}
#endif

} // namespace PKCS7Fixtures
