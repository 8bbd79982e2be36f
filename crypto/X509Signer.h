#pragma once
// The records signature verification hands around: a verified signer (pointers into the PKCS7SignatureSet
// that found it, valid while the set holds them) and what a policy's authorisation rule receives.

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

struct X509Signer {
    X509* certificate = nullptr;
    // The stack the certificate was found in, against which its chain is built.
    STACK_OF(X509)* supportingCertificates = nullptr;
    PKCS7_SIGNER_INFO* signerInfo = nullptr;
};

struct PKCS7SignaturePolicyParameter {
    X509* certificate = nullptr;
    STACK_OF(X509)* supportingCertificates = nullptr;
    PKCS7_SIGNER_INFO* signerInfo = nullptr;
    // The verified chain, leaf first.
    STACK_OF(X509)* chain = nullptr;
};
