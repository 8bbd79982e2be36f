#include "trust/ClientCertificateVersion.h"

#include "crypto/ASN1Values.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/PrivateObjectIdentifiers.h"
#include "crypto/X509Certificate.h"
#include "crypto/X509ChainHooks.h"
#include "crypto/X509Extensions.h"

#include <limits>
#include <mutex>

namespace {

void* NewInteger()
{
    return KIV_CRYPTO(ASN1_INTEGER_new)();
}

void FreeInteger(void* value)
{
    KIV_CRYPTO(ASN1_INTEGER_free)(static_cast<ASN1_INTEGER*>(value));
}

void* DecodeInteger(void* /*reuse*/, const unsigned char** in, long length)
{
    return KIV_CRYPTO(d2i_ASN1_INTEGER)(nullptr, in, length);
}

int EncodeInteger(const void* value, unsigned char** out)
{
    return KIV_CRYPTO(i2d_ASN1_INTEGER)(static_cast<const ASN1_INTEGER*>(value), out);
}

X509V3_EXT_METHOD s_method = {0,       0,       nullptr, &NewInteger, &FreeInteger, &DecodeInteger, &EncodeInteger,
                              nullptr, nullptr, nullptr, nullptr,     nullptr,      nullptr,        nullptr};

long VersionForChains(X509* certificate)
{
    return static_cast<long>(GetKIVClientCertificateVersion(certificate));
}

} // namespace

int ClientCertificateVersion::KIVClientCertificateVersionExtension()
{
    // Safe under concurrent first use; a failed registration is tried again by the next caller.
    static std::mutex mutex;
    static int nid = 0;
    std::lock_guard<std::mutex> lock(mutex);
    if (nid == 0) {
        s_method.ext_nid = KIVClientCertificateVersionNID();
        nid = RegisterX509ExtensionType(&s_method);
    }
    return nid;
}

void AddKIVClientCertificateVersionExtension(X509* certificate)
{
    AutoASN1Integer version = NewASN1Integer(1);
    AutoX509Extension extension =
        MakeX509Extension(ClientCertificateVersion::KIVClientCertificateVersionExtension(), false, version.Get());
    AddExtension(certificate, extension);
}

uint32_t GetKIVClientCertificateVersion(X509* certificate)
{
    if (certificate == nullptr)
        return 0;
    void* decoded = KIV_CRYPTO(X509_get_ext_d2i)(
        certificate, ClientCertificateVersion::KIVClientCertificateVersionExtension(), nullptr, nullptr);
    if (decoded == nullptr) {
        KIV_CRYPTO(ERR_clear_error)();
        return 0;
    }
    AutoASN1Integer version(static_cast<ASN1_INTEGER*>(decoded));
    const long value = AsLong(version);
    // Read as the 32-bit long the format was made for: a value beyond it reads as -1, so as 0.
    if (value < 0 || value > std::numeric_limits<int32_t>::max())
        return 0;
    return static_cast<uint32_t>(value);
}

void InstallClientCertificateVersionReader()
{
    X509ChainHooks hooks = CurrentX509ChainHooks();
    hooks.clientCertificateVersion = &VersionForChains;
    SetX509ChainHooks(hooks);
}
