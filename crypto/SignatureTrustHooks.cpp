/*
 * Keeps one process-wide set of three hooks, which starts with the do-nothing defaults and which
 * SetSignatureTrustHooks replaces member by member without a lock.
 */
#include "crypto/SignatureTrustHooks.h"

namespace {

SignatureTrustHooks g_hooks{&StoreNoRevocations, &NothingRevoked, &NoMultiSignatures};

} // namespace

void SetSignatureTrustHooks(const SignatureTrustHooks& hooks)
{
    // Nulls are replaced here, so a caller of CurrentSignatureTrustHooks can call each member
    // without a null check.
    g_hooks.storeRevocations = hooks.storeRevocations != nullptr ? hooks.storeRevocations : &StoreNoRevocations;
    g_hooks.checkRevocation = hooks.checkRevocation != nullptr ? hooks.checkRevocation : &NothingRevoked;
    g_hooks.verifyMultiSignatures =
        hooks.verifyMultiSignatures != nullptr ? hooks.verifyMultiSignatures : &NoMultiSignatures;
}

const SignatureTrustHooks& CurrentSignatureTrustHooks()
{
    return g_hooks;
}

void StoreNoRevocations(PKCS7*, STACK_OF(X509)*) {}

void NothingRevoked(STACK_OF(X509)*) {}

bool NoMultiSignatures(STACK_OF(PKCS7_SIGNER_INFO)*, PKCS7_SIGNER_INFO*, const HashAlgorithmSet&, STACK_OF(X509)*)
{
    return true;
}
