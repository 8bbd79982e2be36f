/*
 * Builds the signed attribute that carries an action authorisation, reads it back from a signer
 * info, and turns a refusal into an exception.
 */
#include "trust/ActionAuthorization.h"

#include "crypto/CryptoFunctions.h"
#include "crypto/PrivateObjectIdentifiers.h"
#include "text/CopiedStdException.h"

AutoX509Attribute MakeKIVActionAuthorizationAttribute(bool authorized)
{
    return NewBooleanX509Attribute(KIVActionAuthorizationNID(), authorized);
}

bool GetKIVActionAuthorization(PKCS7_SIGNER_INFO* signerInfo, bool defaultValue)
{
    if (signerInfo == nullptr)
        throw GetKIVActionAuthorizationFailed();
    const ASN1_TYPE* value = KIV_CRYPTO(PKCS7_get_signed_attribute)(signerInfo, KIVActionAuthorizationNID());
    // The type is tested before the union is read, since value.boolean has meaning only for a
    // BOOLEAN.
    if (value == nullptr || value->type != V_ASN1_BOOLEAN)
        return defaultValue;
    return value->value.boolean != 0;
}

void CheckKIVActionAuthorization(PKCS7_SIGNER_INFO* signerInfo, bool required)
{
    RegisterExceptionCopier<ActionAuthorizationDenied>();
    // The default is the opposite of required, so a missing attribute passes only when it is
    // optional. An explicit false is refused either way.
    if (!GetKIVActionAuthorization(signerInfo, !required))
        throw ActionAuthorizationDenied();
}
