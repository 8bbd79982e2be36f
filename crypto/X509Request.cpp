#include "crypto/X509Request.h"

#include "crypto/CryptoFunctions.h"

void AutoX509_REQ::DisposeX509_REQ(X509_REQ* request) noexcept
{
    if (request != nullptr)
        KIV_CRYPTO(X509_REQ_free)(request);
}

AutoX509_REQ CreateX509_REQ()
{
    AutoX509_REQ request(KIV_CRYPTO(X509_REQ_new)());
    if (!request)
        throw CreateX509_REQFailed();
    return request;
}

void SetVersion(X509_REQ* request, long version)
{
    if (KIV_CRYPTO(X509_REQ_set_version)(request, version) == 0)
        throw SetX509_REQVersion_Failed();
}

void SetSubjectName(X509_REQ* request, X509_NAME* name)
{
    if (KIV_CRYPTO(X509_REQ_set_subject_name)(request, name) == 0)
        throw SetX509_REQSubjectName_Failed();
}

void SetPublicKey(X509_REQ* request, EVP_PKEY* key)
{
    if (KIV_CRYPTO(X509_REQ_set_pubkey)(request, key) == 0)
        throw SetX509_REQPublicKey_Failed();
}

void Sign(X509_REQ* request, EVP_PKEY* key, const EVP_MD* digest)
{
    if (KIV_CRYPTO(X509_REQ_sign)(request, key, digest) == 0)
        throw SignX509_REQ_Failed();
}

AutoX509_REQ PEMReadX509_REQ(BIO* bio)
{
    AutoX509_REQ request(KIV_CRYPTO(PEM_read_bio_X509_REQ)(bio, nullptr, nullptr, nullptr));
    if (!request)
        throw PEMReadX509_REQ_Failed();
    return request;
}
