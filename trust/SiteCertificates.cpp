#include "trust/SiteCertificates.h"

#include "crypto/ASN1Values.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/X509Certificate.h"
#include "crypto/X509Stack.h"
#include "text/CopiedStdException.h"

namespace {

X509* FromEnd(STACK_OF(X509) * chain, int distance)
{
    const int count = X509Count(chain);
    return count >= distance ? X509At(chain, count - distance) : nullptr;
}

bool SameOwner(X509* a, X509* b)
{
    if (a == nullptr || b == nullptr)
        return false;
    if (KIV_CRYPTO(X509_cmp)(a, b) == 0)
        return true;
    return SerialNumbersAreEqual(a, b) && PublicKeysAreEqual(a, b) && GatherURL(a) == GatherURL(b);
}

} // namespace

ConstData ActionSiteRegistrarName()
{
    return ConstData("ActionSite Registrar:");
}

X509* RootCertificate(STACK_OF(X509) * chain)
{
    return FromEnd(chain, 1);
}

X509* RegistrarCertificate(STACK_OF(X509) * chain)
{
    return FromEnd(chain, 2);
}

X509* OwnerCertificate(STACK_OF(X509) * chain)
{
    return FromEnd(chain, 3);
}

ConstData SiteCertificateAttribute(X509* certificate, ConstData head)
{
    if (certificate == nullptr)
        return ConstData();
    X509_NAME* subject = KIV_CRYPTO(X509_get_subject_name)(certificate);
    const int count = subject != nullptr ? KIV_CRYPTO(X509_NAME_entry_count)(subject) : 0;
    for (int i = 0; i < count; ++i) {
        X509_NAME_ENTRY* entry = KIV_CRYPTO(X509_NAME_get_entry)(subject, i);
        const ConstData text = entry != nullptr ? AsConstData(KIV_CRYPTO(X509_NAME_ENTRY_get_data)(entry)) : ConstData();
        if (text.StartsWith(head))
            return ConstData(text.begin() + head.Length(), text.end());
    }
    return ConstData();
}

ConstData Server(X509* certificate)
{
    return SiteCertificateAttribute(certificate, "Server:");
}

ConstData AdministratorType(X509* certificate)
{
    return SiteCertificateAttribute(certificate, "Type:");
}

ConstData GatherURL(X509* certificate)
{
    return SiteCertificateAttribute(certificate, "GatherURL:");
}

bool IsAdministrator(X509* certificate)
{
    const ConstData type = AdministratorType(certificate);
    return type.IsEmpty() || type == ConstData("Administrator");
}

bool IsCertificateAuthorizedToPublish(const PKCS7SignatureSet& mastheadSignatures, STACK_OF(X509) * chain)
{
    const int count = X509Count(chain);
    if (count != 3 && count != 4)
        return false;
    X509* owner = OwnerCertificate(chain);
    for (uint32_t i = 0; i < mastheadSignatures.AuthorizedSignerCount(); ++i) {
        STACK_OF(X509)* signer = mastheadSignatures.AuthorizedSigner(i);
        if (X509Count(signer) >= 3 && SameOwner(owner, OwnerCertificate(signer)))
            return true;
    }
    return false;
}

void CheckCertificateAuthorizedToPublish(const PKCS7SignatureSet& mastheadSignatures, STACK_OF(X509) * chain)
{
    RegisterExceptionCopier<CertificateNotAuthorizedToPublish>();
    if (!IsCertificateAuthorizedToPublish(mastheadSignatures, chain))
        throw CertificateNotAuthorizedToPublish();
}
