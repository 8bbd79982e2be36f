#pragma once
// The action-authorization signed attribute (KIVActionAuthorizationNID): one BOOLEAN saying whether the
// signer authorises actions with this signature.

#include "core/DebuggableException.h"
#include "crypto/X509Attribute.h"

#include <openssl/pkcs7.h>

class GetKIVActionAuthorizationFailed : public DebuggableException {};
class ActionAuthorizationDenied : public DebuggableException {};

AutoX509Attribute MakeKIVActionAuthorizationAttribute(bool authorized);
// The first attribute's first value when it is a BOOLEAN; the default when it is missing or of another
// type. GetKIVActionAuthorizationFailed without a signer info.
bool GetKIVActionAuthorization(PKCS7_SIGNER_INFO* signerInfo, bool defaultValue);
// ActionAuthorizationDenied when the attribute says no, or when it is required and missing or malformed.
void CheckKIVActionAuthorization(PKCS7_SIGNER_INFO* signerInfo, bool required);
