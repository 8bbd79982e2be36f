#include "crypto/X509ChainHooks.h"

#include "crypto/CryptoFunctions.h"

namespace {

X509ChainHooks s_hooks = {&PlainX509CheckIssued, &PlainX509ObjectCompare, &NoClientCertificateVersion};

} // namespace

void SetX509ChainHooks(const X509ChainHooks& hooks)
{
    s_hooks.checkIssued = hooks.checkIssued != nullptr ? hooks.checkIssued : &PlainX509CheckIssued;
    s_hooks.objectCompare = hooks.objectCompare != nullptr ? hooks.objectCompare : &PlainX509ObjectCompare;
    s_hooks.clientCertificateVersion =
        hooks.clientCertificateVersion != nullptr ? hooks.clientCertificateVersion : &NoClientCertificateVersion;
}

const X509ChainHooks& CurrentX509ChainHooks()
{
    return s_hooks;
}

int PlainX509CheckIssued(X509_STORE_CTX* /*context*/, X509* certificate, X509* issuer)
{
    return KIV_CRYPTO(X509_check_issued)(issuer, certificate) == X509_V_OK ? 1 : 0;
}

int PlainX509ObjectCompare(const X509_OBJECT* const* a, const X509_OBJECT* const* b)
{
    const X509_LOOKUP_TYPE typeA = KIV_CRYPTO(X509_OBJECT_get_type)(*a);
    const X509_LOOKUP_TYPE typeB = KIV_CRYPTO(X509_OBJECT_get_type)(*b);
    if (typeA != typeB)
        return static_cast<int>(typeA) - static_cast<int>(typeB);
    if (typeA == X509_LU_X509) {
        X509* certificateA = KIV_CRYPTO(X509_OBJECT_get0_X509)(*a);
        X509* certificateB = KIV_CRYPTO(X509_OBJECT_get0_X509)(*b);
        return KIV_CRYPTO(X509_NAME_cmp)(KIV_CRYPTO(X509_get_subject_name)(certificateA),
                                         KIV_CRYPTO(X509_get_subject_name)(certificateB));
    }
    if (typeA == X509_LU_CRL)
        return KIV_CRYPTO(X509_CRL_cmp)(KIV_CRYPTO(X509_OBJECT_get0_X509_CRL)(*a),
                                        KIV_CRYPTO(X509_OBJECT_get0_X509_CRL)(*b));
    return 0;
}

long NoClientCertificateVersion(X509* /*certificate*/)
{
    return 0;
}
