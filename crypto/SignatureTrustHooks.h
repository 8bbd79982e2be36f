#pragma once
// What signature verification needs of the trust layer above (trust/): handing the CRLs a signature carries
// to the process-wide revocation store, checking a verified chain against that store, and checking a
// signer's multiple-signatures attributes. The trust layer installs its own when the relay starts; until
// then (and in tests that install none) the defaults below stand for an empty revocation store and a signer
// without such attributes.

#include "crypto/HashAlgorithmSet.h"

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

// Adds the CRLs of the signature to the revocation store, checking them with the certificates.
using StoreRevocationsHook = void (*)(PKCS7* signature, STACK_OF(X509) * certificates);
// Throws (the trust layer's CertificateRevoked) when a certificate of the chain is revoked.
using CheckRevocationHook = void (*)(STACK_OF(X509) * chain);
// Checks every multiple-signatures attribute of the signer info whose digest is in the set against the
// signature's other signer infos and the certificates; throws when one does not verify.
using VerifyMultiSignaturesHook = bool (*)(STACK_OF(PKCS7_SIGNER_INFO) * signerInfos, PKCS7_SIGNER_INFO* signerInfo,
                                           const HashAlgorithmSet& algorithms, STACK_OF(X509) * certificates);

struct SignatureTrustHooks {
    StoreRevocationsHook storeRevocations;
    CheckRevocationHook checkRevocation;
    VerifyMultiSignaturesHook verifyMultiSignatures;
};

// Installs the hooks (a null member restores that default). Done once at start-up, before any signature is
// checked.
void SetSignatureTrustHooks(const SignatureTrustHooks& hooks);
const SignatureTrustHooks& CurrentSignatureTrustHooks();

// The defaults: nothing stored, nothing revoked, no attribute to check.
void StoreNoRevocations(PKCS7* signature, STACK_OF(X509) * certificates);
void NothingRevoked(STACK_OF(X509) * chain);
bool NoMultiSignatures(STACK_OF(PKCS7_SIGNER_INFO) * signerInfos, PKCS7_SIGNER_INFO* signerInfo,
                       const HashAlgorithmSet& algorithms, STACK_OF(X509) * certificates);
