#include "trust/BuiltInCertificates.h"

#include "crypto/AutoBIO.h"
#include "crypto/CryptoFunctions.h"
#include "trust/BuiltInCertificateData.h"

#include <cstring>

namespace {

AutoX509 Parse(const char* pem)
{
    const std::size_t length = std::strlen(pem);
    if (length == 0)
        return AutoX509();
    AutoBIO bio = NewBIO(ConstData(pem, length));
    return PEMReadX509(bio);
}

bool IssuedBy(X509* certificate, X509* registrar)
{
    return certificate != nullptr && registrar != nullptr &&
           KIV_CRYPTO(X509_NAME_cmp)(KIV_CRYPTO(X509_get_issuer_name)(certificate),
                                     KIV_CRYPTO(X509_get_subject_name)(registrar)) == 0;
}

} // namespace

AutoX509 ActionSiteRegistrarCertificate()
{
    return Parse(BuiltInActionSiteRegistrarPEM());
}

AutoX509 ActionSiteRegistrar4096Certificate()
{
    return Parse(BuiltInActionSiteRegistrar4096PEM());
}

AutoX509 Tavrix4096Certificate()
{
    return Parse(BuiltInRoot4096PEM());
}

std::pair<bool, bool> IsCertIssuedByActionSiteRegistrarAndIs4096(X509* certificate)
{
    if (IssuedBy(certificate, ActionSiteRegistrarCertificate()))
        return {true, false};
    if (IssuedBy(certificate, ActionSiteRegistrar4096Certificate()))
        return {true, true};
    return {false, false};
}

AutoX509 ActionSiteRegistrar(X509* certificate)
{
    AutoX509 registrar = ActionSiteRegistrarCertificate();
    if (IssuedBy(certificate, registrar))
        return registrar;
    AutoX509 registrar4096 = ActionSiteRegistrar4096Certificate();
    if (IssuedBy(certificate, registrar4096))
        return registrar4096;
    return AutoX509();
}
