#include "http/server/tls/HandshakeCertificateCheck.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <mutex>

#include "crypto/CryptoFunctions.h"

namespace {

std::mutex installedLock;
std::shared_ptr<const HandshakeCertificateCheck> installed;

std::shared_ptr<const HandshakeCertificateCheck> Installed()
{
    std::lock_guard<std::mutex> hold(installedLock);
    return installed;
}

// Held by the session: the check stays alive as long as a verdict names it, so no later check at the same
// address can pass for it.
struct Verdict {
    std::shared_ptr<const HandshakeCertificateCheck> by;
    bool valid;
};

void FreeVerdict(void*, void* pointer, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<Verdict*>(pointer); }

int VerdictIndex()
{
    static const int index =
        KIV_CRYPTO(CRYPTO_get_ex_new_index)(CRYPTO_EX_INDEX_SSL, 0, nullptr, nullptr, nullptr, &FreeVerdict);
    return index;
}

// The context's replacement of X509_verify_cert: the peer's certificate is always accepted (the request's
// policy decides later), its verdict kept with the session.
int CheckInHandshake(X509_STORE_CTX* store, void*)
{
    auto* session =
        static_cast<SSL*>(KIV_CRYPTO(X509_STORE_CTX_get_ex_data)(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    X509* certificate = KIV_CRYPTO(X509_STORE_CTX_get0_cert)(store);
    std::shared_ptr<const HandshakeCertificateCheck> check = Installed();
    if (session && certificate && check) {
        const bool valid = check->IsValid(certificate, KIV_CRYPTO(X509_STORE_CTX_get0_untrusted)(store));
        try {
            auto* verdict = new Verdict{std::move(check), valid};
            delete static_cast<Verdict*>(SSL_get_ex_data(session, VerdictIndex()));
            if (SSL_set_ex_data(session, VerdictIndex(), verdict) != 1) {
                SSL_set_ex_data(session, VerdictIndex(), nullptr);
                delete verdict;
            }
        } catch (...) {
            // Without a verdict the request's policy checks the certificate itself.
        }
    }
    KIV_CRYPTO(X509_STORE_CTX_set_error)(store, X509_V_OK);
    return 1;
}

}  // namespace

void InstallHandshakeCertificateCheck(std::shared_ptr<const HandshakeCertificateCheck> check)
{
    std::lock_guard<std::mutex> hold(installedLock);
    installed = std::move(check);
}

void RemoveHandshakeCertificateCheck(const HandshakeCertificateCheck* check)
{
    std::shared_ptr<const HandshakeCertificateCheck> removed;
    std::lock_guard<std::mutex> hold(installedLock);
    // Freed after the lock is let go: a check's destructor may be anything.
    if (installed.get() == check) removed.swap(installed);
}

void CheckClientCertificatesInHandshake(SSL_CTX* context)
{
    VerdictIndex();
    SSL_CTX_set_cert_verify_callback(context, &CheckInHandshake, nullptr);
}

HandshakeCertificateVerdict HandshakeVerdict(const SSL* session, const HandshakeCertificateCheck* check)
{
    if (!session || !check) return HandshakeCertificateVerdict::None;
    const auto* verdict = static_cast<const Verdict*>(SSL_get_ex_data(session, VerdictIndex()));
    if (!verdict || verdict->by.get() != check) return HandshakeCertificateVerdict::None;
    return verdict->valid ? HandshakeCertificateVerdict::Valid : HandshakeCertificateVerdict::Invalid;
}
