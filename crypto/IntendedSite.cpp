/*
 * Writes and checks the attribute over the same view of the name, its raw UTF-8 bytes without a
 * terminator, so the two functions must keep agreeing on that form.
 */
#include "crypto/IntendedSite.h"

#include "crypto/ASN1Values.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/PrivateObjectIdentifiers.h"
#include "text/CopiedStdException.h"

AutoX509Attribute MakeIntendedSiteAttribute(const UStringRef<UTF8>& siteName)
{
    return NewOctetStringX509Attribute(KIVIntendedSiteNID(),
                                       ConstData(siteName.begin(), siteName.SizeInUnits()));
}

void CheckKIVIntendedSite(PKCS7_SIGNER_INFO* signerInfo, const UStringRef<UTF8>& siteName, bool required)
{
    RegisterExceptionCopier<IntendedSiteNotPresent>();
    RegisterExceptionCopier<IntendedSiteDoesNotMatch>();

    if (signerInfo == nullptr)
        throw GetKIVIntendedSiteFailed();
    // The library returns a pointer into the signer info, so the value is not freed here.
    const ASN1_TYPE* value = KIV_CRYPTO(PKCS7_get_signed_attribute)(signerInfo, KIVIntendedSiteNID());
    // The type is tested before octet_string is read because the value is a union; another type
    // would make that member meaningless.
    if (value == nullptr || value->type != V_ASN1_OCTET_STRING || value->value.octet_string == nullptr) {
        if (required)
            throw IntendedSiteNotPresent();
        return;
    }
    const ConstData named = AsConstData(value->value.octet_string);
    if (!(named == ConstData(siteName.begin(), siteName.SizeInUnits())))
        throw IntendedSiteDoesNotMatch();
}
