#include "crypto/PKCS7SignerInfo.h"

#include "crypto/ASN1Values.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/SignedHash.h"
#include "crypto/X509Certificate.h"

#include <vector>

void AutoPKCS7SignerInfo::DisposePKCS7SignerInfo(PKCS7_SIGNER_INFO* signerInfo) noexcept
{
    if (signerInfo != nullptr)
        KIV_CRYPTO(PKCS7_SIGNER_INFO_free)(signerInfo);
}

AutoPKCS7SignerInfo CreatePKCS7_SIGNER_INFO()
{
    AutoPKCS7SignerInfo signerInfo(KIV_CRYPTO(PKCS7_SIGNER_INFO_new)());
    if (!signerInfo)
        throw CreatePKCS7_SIGNER_INFOFailed();
    return signerInfo;
}

void SetSignerInfo(PKCS7_SIGNER_INFO* signerInfo, X509* certificate, EVP_PKEY* key, const EVP_MD* digest)
{
    CheckCertificateMatchesPrivateKey(certificate, key);
    if (KIV_CRYPTO(PKCS7_SIGNER_INFO_set)(signerInfo, certificate, key, digest) < 1)
        throw SetSignerInfoFailed();
}

AutoPKCS7SignerInfo CreateSignerInfo(X509* certificate, EVP_PKEY* key, const EVP_MD* digest)
{
    AutoPKCS7SignerInfo signerInfo = CreatePKCS7_SIGNER_INFO();
    SetSignerInfo(signerInfo, certificate, key, digest);
    return signerInfo;
}

AutoPKCS7SignerInfo SignAttributeStack(AutoX509AttributeStack attributes, X509* certificate, EVP_PKEY* key,
                                       const EVP_MD* digest)
{
    std::vector<unsigned char> der(X509AttributeStackWrittenSizeBound(attributes));
    Buffer derBuffer(der.data(), der.data() + der.size());
    WriteX509AttributeStack(derBuffer, attributes);

    std::vector<unsigned char> signature(MaximumSignedHashSize(key));
    Buffer signatureBuffer(signature.data(), signature.data() + signature.size());
    MakeSignedHash(signatureBuffer, ConstData(der.data(), derBuffer.position), digest, key);

    AutoPKCS7SignerInfo signerInfo = CreateSignerInfo(certificate, key, digest);
    AutoX509AttributeStack previous(signerInfo->auth_attr);
    signerInfo->auth_attr = attributes.Release();
    SetOctetString(signerInfo->enc_digest, ConstData(signature.data(), signatureBuffer.position));
    return signerInfo;
}

unsigned PKCS7SignerInfoWrittenSizeBound(PKCS7_SIGNER_INFO* signerInfo)
{
    const int length = signerInfo != nullptr ? KIV_CRYPTO(i2d_PKCS7_SIGNER_INFO)(signerInfo, nullptr) : 0;
    if (length <= 0)
        throw PKCS7SignerInfoWrittenSizeBoundFailed();
    return static_cast<unsigned>(length);
}

void WritePKCS7SignerInfo(Buffer& buffer, PKCS7_SIGNER_INFO* signerInfo)
{
    if (buffer.FreeSpace() < PKCS7SignerInfoWrittenSizeBound(signerInfo))
        throw WritePKCS7SignerInfoFailed();
    unsigned char* cursor = buffer.position;
    const int length = KIV_CRYPTO(i2d_PKCS7_SIGNER_INFO)(signerInfo, &cursor);
    if (length <= 0)
        throw WritePKCS7SignerInfoFailed();
    buffer.Advance(static_cast<unsigned>(length));
}

AutoPKCS7SignerInfo ReadPKCS7SignerInfo(ConstBuffer& buffer)
{
    const unsigned char* cursor = buffer.position;
    AutoPKCS7SignerInfo signerInfo(KIV_CRYPTO(d2i_PKCS7_SIGNER_INFO)(nullptr, &cursor, buffer.Left()));
    if (!signerInfo)
        throw ReadPKCS7SignerInfoFailed();
    buffer.position = cursor;
    return signerInfo;
}
