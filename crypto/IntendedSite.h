#pragma once
// The intended-site attribute: a signed attribute (KIVIntendedSiteNID) whose single OCTET STRING value is
// a site's name in UTF-8, exactly as given. It binds a signature on site content to one site.

#include "core/DebuggableException.h"
#include "crypto/X509Attribute.h"
#include "text/UStringRef.h"

#include <openssl/pkcs7.h>

// The check was given no signer info.
class GetKIVIntendedSiteFailed : public DebuggableException {};
// The attribute is required and missing (or not an OCTET STRING).
class IntendedSiteNotPresent : public DebuggableException {};
// The attribute names another site.
class IntendedSiteDoesNotMatch : public DebuggableException {};

AutoX509Attribute MakeIntendedSiteAttribute(const UStringRef<UTF8>& siteName);

// Passes when the signer's attribute holds exactly the name's UTF-8 bytes (same length, same bytes, letter
// case included), or when it has none and the attribute is not required.
void CheckKIVIntendedSite(PKCS7_SIGNER_INFO* signerInfo, const UStringRef<UTF8>& siteName, bool required);
