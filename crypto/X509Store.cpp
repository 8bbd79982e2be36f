/*
 * Fills, copies and searches OpenSSL certificate stores, and verifies certificates in them.
 * Certificates enter a store through one AddToX509_STORE overload, which refuses duplicates and
 * fills the extension cache; the copying of a store goes through it too. A verification builds a
 * context over a store, runs it, and throws by the context's error code when it fails.
 * BuildVerifiedChain changes the store it works in, the issuer check for a moment and the object
 * comparison for good, and so needs the store to itself.
 */
#include "crypto/X509Store.h"

#include "crypto/CryptoFunctions.h"
#include "crypto/X509ChainHooks.h"
#include "crypto/X509VerifyError.h"

#include <optional>

void AutoX509_STORE::DisposeX509Store(X509_STORE* store) noexcept
{
    if (store != nullptr)
        KIV_CRYPTO(X509_STORE_free)(store);
}

// The context borrows the store, the certificate and the untrusted stack without taking
// references, so all three must outlive it.
AutoX509_STORE_CTX::AutoX509_STORE_CTX(X509_STORE* store, X509* certificate, STACK_OF(X509)* untrusted)
    : m_context(KIV_CRYPTO(X509_STORE_CTX_new)())
{
    if (m_context == nullptr)
        throw X509_STORE_CTX_init_Failed();
    if (KIV_CRYPTO(X509_STORE_CTX_init)(m_context, store, certificate, untrusted) == 0) {
        // The destructor does not run for an object whose constructor throws, so the context is
        // freed by hand.
        KIV_CRYPTO(X509_STORE_CTX_free)(m_context);
        throw X509_STORE_CTX_init_Failed();
    }
}

AutoX509_STORE_CTX::~AutoX509_STORE_CTX()
{
    KIV_CRYPTO(X509_STORE_CTX_cleanup)(m_context);
    KIV_CRYPTO(X509_STORE_CTX_free)(m_context);
}

AutoX509_STORE NewX509_STORE()
{
    AutoX509_STORE store(KIV_CRYPTO(X509_STORE_new)());
    if (!store)
        throw NewX509_STORE_Failed();
    return store;
}

// The source's object list is borrowed and read without its lock, so the source must not change
// meanwhile. Lookup methods are not carried over. If a step throws, the holder frees the
// half-filled copy.
AutoX509_STORE DuplicateX509_STORE(X509_STORE* source)
{
    AutoX509_STORE copy = NewX509_STORE();
    STACK_OF(X509_OBJECT)* objects = KIV_CRYPTO(X509_STORE_get0_objects)(source);
    OPENSSL_STACK* list = reinterpret_cast<OPENSSL_STACK*>(objects);
    const int count = objects != nullptr ? KIV_CRYPTO(sk_num)(list) : 0;
    for (int i = 0; i < count; ++i)
        AddToX509_STORE(copy, static_cast<X509_OBJECT*>(KIV_CRYPTO(sk_value)(list, i)));
    // The parameters are copied by value, so later changes to one store's parameters leave the
    // other's alone.
    SetVerifyParam(copy, KIV_CRYPTO(X509_STORE_get0_param)(source));
    // A callback the source never set reads as null, and setting null leaves the copy on the
    // library's default.
    KIV_CRYPTO(X509_STORE_set_verify)(copy, KIV_CRYPTO(X509_STORE_get_verify)(source));
    KIV_CRYPTO(X509_STORE_set_verify_cb)(copy, KIV_CRYPTO(X509_STORE_get_verify_cb)(source));
    KIV_CRYPTO(X509_STORE_set_get_issuer)(copy, KIV_CRYPTO(X509_STORE_get_get_issuer)(source));
    KIV_CRYPTO(X509_STORE_set_check_issued)(copy, KIV_CRYPTO(X509_STORE_get_check_issued)(source));
    KIV_CRYPTO(X509_STORE_set_check_revocation)(copy, KIV_CRYPTO(X509_STORE_get_check_revocation)(source));
    KIV_CRYPTO(X509_STORE_set_get_crl)(copy, KIV_CRYPTO(X509_STORE_get_get_crl)(source));
    KIV_CRYPTO(X509_STORE_set_check_crl)(copy, KIV_CRYPTO(X509_STORE_get_check_crl)(source));
    KIV_CRYPTO(X509_STORE_set_cert_crl)(copy, KIV_CRYPTO(X509_STORE_get_cert_crl)(source));
    KIV_CRYPTO(X509_STORE_set_cleanup)(copy, KIV_CRYPTO(X509_STORE_get_cleanup)(source));
    return copy;
}

namespace {
bool ContainsLocked(X509_STORE* store, X509* certificate);
}

void AddToX509_STORE(X509_STORE* store, X509* certificate)
{
    // The 3.0 library takes an identical certificate silently; the store's users rely on being told.
    if (store != nullptr && certificate != nullptr && ContainsLocked(store, certificate))
        throw AddToX509_STORE_Failed();
    // ContainsLocked has released the store's lock by now, which it must, because
    // X509_STORE_add_cert takes that lock itself.
    if (KIV_CRYPTO(X509_STORE_add_cert)(store, certificate) == 0)
        throw AddToX509_STORE_Failed();
    // Threads verifying in the store read the certificate's cached extensions; the library fills that cache
    // on first use without guarding its readers, so it is filled now, before the certificate is shared.
    CacheExtensions(certificate);
}

void AddToX509_STORE(X509_STORE* store, X509_CRL* crl)
{
    if (KIV_CRYPTO(X509_STORE_add_crl)(store, crl) == 0)
        throw AddToX509_STORE_Failed();
}

void AddToX509_STORE(X509_STORE* store, X509_OBJECT* object)
{
    // A null object counts as X509_LU_NONE and so ends in the default case, which throws. The
    // pointers read from the object are borrowed; the store takes its own references.
    switch (object != nullptr ? KIV_CRYPTO(X509_OBJECT_get_type)(object) : X509_LU_NONE) {
    case X509_LU_X509:
        AddToX509_STORE(store, KIV_CRYPTO(X509_OBJECT_get0_X509)(object));
        return;
    case X509_LU_CRL:
        AddToX509_STORE(store, KIV_CRYPTO(X509_OBJECT_get0_X509_CRL)(object));
        return;
    default:
        throw AddToX509_STORE_Failed();
    }
}

// Skips a duplicate instead of throwing. Its first search runs without the store's lock, so no
// other thread may use the store meanwhile.
void AddToX509_STOREIfNecessary(X509_STORE* store, X509* certificate)
{
    if (!X509_STOREContains(store, certificate))
        AddToX509_STORE(store, certificate);
}

void AddLookupToX509Store(X509_STORE* store, X509_LOOKUP_METHOD* method)
{
    // A method the store already has gives back the existing lookup, so adding it twice is no
    // error.
    if (KIV_CRYPTO(X509_STORE_add_lookup)(store, method) == nullptr)
        throw AddLookupToX509StoreFailed();
}

void SetVerifyParam(X509_STORE* store, X509_VERIFY_PARAM* parameters)
{
    if (KIV_CRYPTO(X509_STORE_set1_param)(store, parameters) == 0)
        throw SetVerifyParamFailed();
}

namespace {

// Owns the search key of X509_STOREContains. A failed allocation leaves null, which the user of
// Get() has to test for.
class AutoX509_OBJECT {
public:
    AutoX509_OBJECT() : m_object(KIV_CRYPTO(X509_OBJECT_new)()) {}
    ~AutoX509_OBJECT()
    {
        if (m_object != nullptr)
            KIV_CRYPTO(X509_OBJECT_free)(m_object);
    }
    AutoX509_OBJECT(const AutoX509_OBJECT&) = delete;
    AutoX509_OBJECT& operator=(const AutoX509_OBJECT&) = delete;
    X509_OBJECT* Get() const { return m_object; }

private:
    X509_OBJECT* m_object;
};

} // namespace

namespace {

bool ContainsLocked(X509_STORE* store, X509* certificate)
{
    // The unlock below is a plain call, so X509_STOREContains has to go on reporting failures as
    // false: an exception would leave the store locked.
    KIV_CRYPTO(X509_STORE_lock)(store);
    const bool contains = X509_STOREContains(store, certificate);
    KIV_CRYPTO(X509_STORE_unlock)(store);
    return contains;
}

} // namespace

bool X509_STOREContains(X509_STORE* store, X509* certificate)
{
    STACK_OF(X509_OBJECT)* objects = KIV_CRYPTO(X509_STORE_get0_objects)(store);
    if (objects == nullptr || certificate == nullptr)
        return false;
    // The library searches by object, so the certificate is wrapped in one. False can therefore
    // also mean that the wrapping failed. The search can sort the store's list in place, so even
    // this query needs exclusive use or the lock.
    AutoX509_OBJECT probe;
    if (probe.Get() == nullptr || KIV_CRYPTO(X509_OBJECT_set1_X509)(probe.Get(), certificate) == 0)
        return false;
    return KIV_CRYPTO(X509_OBJECT_retrieve_match)(objects, probe.Get()) != nullptr;
}

void VerifyCertificates(X509_STORE_CTX& context)
{
    // Zero is a rejected certificate and a negative result a verification that could not run; both
    // throw. Code 20, for example, throws X509VerifyError<20>.
    if (KIV_CRYPTO(X509_verify_cert)(&context) > 0)
        return;
    ThrowX509VerifyError(KIV_CRYPTO(X509_STORE_CTX_get_error)(&context));
}

AutoX509Stack BuildVerifiedChain(X509_STORE* trusted, X509* certificate, STACK_OF(X509)* untrusted, int purpose)
{
    if (trusted == nullptr)
        throw NoTrustedCertificates();
    const X509ChainHooks& hooks = CurrentX509ChainHooks();

    // A context takes its issuer check from its store when it is initialised: lend the store the trust
    // layer's check for that moment only, so that other verifications in the store keep their own.
    const X509_STORE_CTX_check_issued_fn storeCheck = KIV_CRYPTO(X509_STORE_get_check_issued)(trusted);
    KIV_CRYPTO(X509_STORE_set_check_issued)(trusted, hooks.checkIssued);
    // The optional lets the context be built inside the try block, where a failure restores the
    // store's check, and still live until the chain is copied.
    std::optional<AutoX509_STORE_CTX> made;
    try {
        made.emplace(trusted, certificate, untrusted);
    } catch (...) {
        KIV_CRYPTO(X509_STORE_set_check_issued)(trusted, storeCheck);
        throw;
    }
    KIV_CRYPTO(X509_STORE_set_check_issued)(trusted, storeCheck);
    AutoX509_STORE_CTX& context = *made;
    KIV_CRYPTO(X509_STORE_CTX_set_purpose)(context, purpose);

    // This has to come before the verification, which searches the list for issuers. A new
    // comparison marks the list as unsorted, so the next search sorts it in the order it compares
    // by.
    STACK_OF(X509_OBJECT)* objects = KIV_CRYPTO(X509_STORE_get0_objects)(trusted);
    if (objects != nullptr)
        KIV_CRYPTO(sk_set_cmp_func)(reinterpret_cast<OPENSSL_STACK*>(objects),
                                    reinterpret_cast<OPENSSL_sk_compfunc>(hooks.objectCompare));

    VerifyCertificates(context);
    // A copy with a reference on each certificate: the context frees its own chain when cleaned up.
    return AutoX509Stack(KIV_CRYPTO(X509_STORE_CTX_get1_chain)(context));
}

// Returning 1 lets the verification go on, 0 stops it. An expired certificate with client version
// 0 passes, one with version 1 fails. The error code stays in the context after a pass, so the
// result of the verification, not the code, tells success.
int IgnoreTimeErrorsWhenVerifying(int ok, X509_STORE_CTX* context)
{
    if (ok != 0)
        return 1;
    switch (KIV_CRYPTO(X509_STORE_CTX_get_error)(context)) {
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return 1;
    case X509_V_ERR_CERT_HAS_EXPIRED: {
        X509* current = KIV_CRYPTO(X509_STORE_CTX_get_current_cert)(context);
        return CurrentX509ChainHooks().clientCertificateVersion(current) > 0 ? 0 : 1;
    }
    default:
        return 0;
    }
}
