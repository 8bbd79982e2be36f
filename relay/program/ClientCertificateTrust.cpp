#include "relay/program/ClientCertificateTrust.h"

#include "crypto/CryptoFunctions.h"
#include "crypto/X509ChainHooks.h"
#include "site/MastheadItem.h"

ClientCertificateTrust::ClientCertificateTrust(const MastheadItem& masthead)
    : m_store(NewX509_STORE()), m_chain(CreateX509Stack())
{
    for (uint32_t i = 0; i < masthead.signatures.AuthorizedSignerCount(); ++i) {
        STACK_OF(X509)* chain = masthead.signatures.AuthorizedSigner(i);
        const int count = X509Count(chain);
        for (int back = 1; back <= 3 && back <= count; ++back) {
            X509* certificate = X509At(chain, count - back);
            AddToX509_STOREIfNecessary(m_store, certificate);
            PushX509(m_chain, certificate);
        }
    }
    KIV_CRYPTO(X509_STORE_set_verify_cb)(m_store, &IgnoreTimeErrorsWhenVerifying);
    KIV_CRYPTO(X509_STORE_set_check_issued)(m_store, CurrentX509ChainHooks().checkIssued);
}

bool ClientCertificateTrust::IsValid(X509* certificate, STACK_OF(X509)* sent) const
{
    if (certificate == nullptr) return false;
    try {
        AutoX509Stack untrusted = DuplicateX509Stack(m_chain.Get());
        // The handshake's list starts with the peer's own certificate; the session's chain leaves it out.
        const int count = X509Count(sent);
        for (int i = 0; i < count; ++i)
            if (X509* other = X509At(sent, i); other != nullptr && other != certificate) PushX509(untrusted, other);
        AutoX509_STORE_CTX context(m_store.Get(), certificate, untrusted);
        const bool valid = KIV_CRYPTO(X509_verify_cert)(context) > 0;
        // Nothing of this verification is left on the calling thread's error queue.
        KIV_CRYPTO(ERR_clear_error)();
        return valid;
    } catch (...) {
        KIV_CRYPTO(ERR_clear_error)();
        return false;
    }
}
