#include "crypto/X509Extensions.h"

#include "crypto/ASN1Values.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/X509Certificate.h"

void AutoX509Extension::DisposeX509Extension(X509_EXTENSION* extension) noexcept
{
    if (extension != nullptr)
        KIV_CRYPTO(X509_EXTENSION_free)(extension);
}

void AutoAuthorityKeyID::DisposeAuthorityKeyID(AUTHORITY_KEYID* id) noexcept
{
    if (id != nullptr)
        KIV_CRYPTO(AUTHORITY_KEYID_free)(id);
}

int RegisterX509ExtensionType(X509V3_EXT_METHOD* method)
{
    if (KIV_CRYPTO(X509V3_EXT_add)(method) == 0)
        throw RegisterX509ExtensionType_Failed();
    return method->ext_nid;
}

AutoX509Extension DuplicateX509Extension(X509_EXTENSION* extension)
{
    AutoX509Extension copy(extension != nullptr ? KIV_CRYPTO(X509_EXTENSION_dup)(extension) : nullptr);
    if (!copy)
        throw DuplicateX509Extension_Failed();
    return copy;
}

AutoX509Extension MakeX509Extension(int nid, bool critical, void* internalValue)
{
    AutoX509Extension extension(KIV_CRYPTO(X509V3_EXT_i2d)(nid, critical ? 1 : 0, internalValue));
    if (!extension)
        throw MakeX509Extension_Failed();
    return extension;
}

AutoX509Extension MakeX509Extension(AUTHORITY_KEYID* id)
{
    return MakeX509Extension(NID_authority_key_identifier, false, id);
}

AutoX509Extension MakeKeyUsageExtension(unsigned long mask)
{
    AutoASN1BitString bits = NewASN1BitString();
    for (int bit = 31; bit >= 0; --bit)
        if ((mask >> bit) & 1UL)
            SetBit(bits, static_cast<unsigned long>(bit), true);
    return MakeX509Extension(NID_key_usage, true, bits.Get());
}

AutoAuthorityKeyID NewAuthorityKeyID()
{
    AutoAuthorityKeyID id(KIV_CRYPTO(AUTHORITY_KEYID_new)());
    if (!id)
        throw NewAuthorityKeyID_Failed();
    return id;
}

AutoAuthorityKeyID MakeAuthorityKeyID(X509* issuer)
{
    CacheExtensions(issuer);
    const ASN1_OCTET_STRING* subjectKeyID =
        issuer != nullptr ? KIV_CRYPTO(X509_get0_subject_key_id)(issuer) : nullptr;
    if (subjectKeyID == nullptr)
        throw MakeAuthorityKeyID_Failed();
    AutoAuthorityKeyID id = NewAuthorityKeyID();
    id->keyid = KIV_CRYPTO(ASN1_OCTET_STRING_dup)(subjectKeyID);
    if (id->keyid == nullptr)
        throw MakeAuthorityKeyID_Failed();
    return id;
}
