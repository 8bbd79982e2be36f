#pragma once
// The question a masthead reader asks of a verified signer chain (leaf first): may it sign this masthead?

#include <openssl/x509.h>

class CertificateChainAuthorizationPolicy {
public:
    virtual ~CertificateChainAuthorizationPolicy() = default;
    virtual bool IsCertificateChainAuthorized(STACK_OF(X509) * chain) const = 0;
};
