/*
 * Builds SSL_CTX objects in two families: contexts with only a cipher list and the common
 * settings, and contexts that also carry a certificate and key and may ask clients for theirs. A
 * builder puts the new context into an owning holder at once, so a throw at a later step frees it.
 * The certificate builders load the certificate and key first, then go through Finish, which
 * applies the same common settings as the plain builders. ShareSSLContext turns a finished context
 * into a shared pointer.
 */
#include "http/server/tls/SSLContext.h"

#include <openssl/ssl.h>

#include "crypto/CryptoFunctions.h"
#include "crypto/OpenSSLInitialization.h"
#include "crypto/SecureRandom.h"
#include "http/server/tls/DiffieHellmanParameters.h"
#include "http/server/tls/HandshakeCertificateCheck.h"
#include "http/server/HTTPServerLogger.h"
#include "http/server/tls/TLSCipherStrings.h"
#include "platform/FileItem.h"
#include "text/UStringRef.h"

// SSL_CTX_free drops one reference, so a context still used by a session or another holder lives
// on. The null left behind makes a second call harmless.
void DisposeSSL_CTX::Dispose(SSL_CTX*& context)
{
    if (context) SSL_CTX_free(context);
    context = nullptr;
}

namespace {

// With server preference on, the order of the cipher list decides which shared cipher is taken,
// not the client's order.
const uint64_t cCommonOptions = SSL_OP_ALL | SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_CIPHER_SERVER_PREFERENCE |
                                SSL_OP_SINGLE_DH_USE;

void Check(int result)
{
    if (result <= 0) throw OpenSSLError();
}

// libssl fails here only when the list selects no cipher at all: one known name beside a
// misspelled one passes. The list governs TLS 1.2 and below, not the TLS 1.3 suites. A caller's
// list fails with its own exception type, which tells it from a built-in list failing with
// OpenSSLError.
void SetGivenCipherList(SSL_CTX* context, const char* cipherList)
{
    if (SSL_CTX_set_cipher_list(context, cipherList) == 0) throw SetSSLCipherListFailure();
}

void SetBuiltInCipherList(SSL_CTX* context, const char* cipherList)
{
    if (SSL_CTX_set_cipher_list(context, cipherList) == 0) throw OpenSSLError();
}

void ApplyCommonSettings(SSL_CTX* context, bool requireTLS12)
{
    uint64_t options = cCommonOptions;
    // Adds to the common bits, which already exclude SSL 2 and 3, and so leaves TLS 1.2 and 1.3.
    if (requireTLS12) options |= SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1;
    SSL_CTX_set_options(context, options);
    // An idle connection (kept alive, or held as a persistent connection) gives its record buffers back.
    SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
    // A TLS 1.3 client resumes with one ticket. libssl sends two by default (for a client opening two connections
    // at once), and each one encodes the session, the client's certificate with it, on every full handshake.
    Check(SSL_CTX_set_num_tickets(context, 1));

    // The context keeps its own copy of the group; ours is freed on leaving.
    const DiffieHellman::AutoDH dh = DiffieHellman::RFC7919_ffdhe3072();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Check(static_cast<int>(SSL_CTX_set_tmp_dh(context, dh.Get())));
#pragma GCC diagnostic pop
    Check(static_cast<int>(SSL_CTX_set_ecdh_auto(context, 1)));

    // libssl resumes a session only under the id it was made with, so a session from another
    // context, which drew other bytes, gets a full handshake. The 16 bytes fit libssl's limit of
    // 32.
    const std::vector<unsigned char> id = SecureRandomBytes(16);
    Check(SSL_CTX_set_session_id_context(context, id.data(), static_cast<unsigned>(id.size())));
}

int AcceptEveryCertificate(int, X509_STORE_CTX*) { return 1; }

void RequestClientCertificates(SSL_CTX* context)
{
    // SSL_VERIFY_FAIL_IF_NO_PEER_CERT is left out, so a client that sends no certificate still
    // completes the handshake.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_CLIENT_ONCE, AcceptEveryCertificate);
    // The chain is checked once, on the handshake's thread, by the check the relay installs.
    CheckClientCertificatesInHandshake(context);
}

void Finish(SSL_CTX* context, const char* cipherList, bool requireTLS12, bool requestClientCertificates)
{
    SetGivenCipherList(context, cipherList);
    ApplyCommonSettings(context, requireTLS12);
    if (requestClientCertificates) RequestClientCertificates(context);
}

AutoSSL_CTX NewServerContext()
{
    CheckOpenSSLInitialized();
    return CreateSSLContext(TLS_server_method());
}

void Debug(const UStringRef<UTF8>& text) { HTTPServerLogger::s_logger->Debug(text); }

bool FileIsMissing(const FileLocation& location)
{
    UnixPlatform::UnixFileInfo info;
    return info.Set(location) != 0;
}

}  // namespace

AutoSSL_CTX CreateSSLContext(const SSL_METHOD* method)
{
    AutoSSL_CTX context(SSL_CTX_new(method));
    if (context.IsEmpty()) throw OpenSSLError();
    return context;
}

// This builder and the next two load no certificate or key and do not request client certificates;
// the caller has to add what its server needs.
AutoSSL_CTX CreateSSLContext(bool requireTLS12)
{
    AutoSSL_CTX context = CreateSSLContext(TLS_server_method());
    SetBuiltInCipherList(context.Get(), TLSCipherStrings::cDefaultCiphers);
    ApplyCommonSettings(context.Get(), requireTLS12);
    return context;
}

AutoSSL_CTX CreateBroadSSLContext(bool requireTLS12)
{
    AutoSSL_CTX context = CreateSSLContext(TLS_server_method());
    SetBuiltInCipherList(context.Get(), TLSCipherStrings::cBroaderCiphers);
    ApplyCommonSettings(context.Get(), requireTLS12);
    return context;
}

AutoSSL_CTX CreateSSLContext(const char* cipherList, bool requireTLS12)
{
    AutoSSL_CTX context = CreateSSLContext(TLS_server_method());
    SetGivenCipherList(context.Get(), cipherList);
    ApplyCommonSettings(context.Get(), requireTLS12);
    return context;
}

namespace details {

AutoSSL_CTX CreateSSLContext(X509* certificate, EVP_PKEY* key, const char* cipherList, bool requireTLS12,
                             bool requestClientCertificates)
{
    AutoSSL_CTX context = NewServerContext();
    // libssl takes its own references to the certificate and the key, so the caller still owns and
    // frees its own. Only this one certificate is installed, without intermediates.
    Check(SSL_CTX_use_certificate(context.Get(), certificate));
    Check(SSL_CTX_use_PrivateKey(context.Get(), key));
    Finish(context.Get(), cipherList, requireTLS12, requestClientCertificates);
    return context;
}

AutoSSL_CTX CreateSSLContext(const FileLocation& certificateFile, EVP_PKEY* key, const char* cipherList,
                             bool requireTLS12, bool requestClientCertificates)
{
    AutoSSL_CTX context = NewServerContext();
    const std::string certificatePath = certificateFile.LibPath();
    // Reads PEM: the server's own certificate first, then any intermediates to send with it.
    Check(SSL_CTX_use_certificate_chain_file(context.Get(), certificatePath.c_str()));
    Check(SSL_CTX_use_PrivateKey(context.Get(), key));
    Check(SSL_CTX_check_private_key(context.Get()));
    Finish(context.Get(), cipherList, requireTLS12, requestClientCertificates);
    return context;
}

AutoSSL_CTX CreateSSLContext(const FileLocation& certificateFile, const FileLocation& keyFile,
                             const char* cipherList, bool requireTLS12, bool requestClientCertificates)
{
    AutoSSL_CTX context = NewServerContext();
    const std::string certificatePath = certificateFile.LibPath();
    const std::string keyPath = keyFile.LibPath();
    Debug(U8("Attempting to load certificate and private key file assuming PEM encoding/formatting..."));
    bool der = false;
    try {
        Check(SSL_CTX_use_certificate_chain_file(context.Get(), certificatePath.c_str()));
        // Without a separate key file the key is looked for in the certificate file, so a single
        // PEM file holding both works.
        const std::string& pemKey = FileIsMissing(keyFile) ? certificatePath : keyPath;
        Check(SSL_CTX_use_PrivateKey_file(context.Get(), pemKey.c_str(), SSL_FILETYPE_PEM));
    } catch (const OpenSSLError&) {
        // Reached when either the certificate or the key failed to load, so a bad key file also
        // leads here.
        Debug(U8("Attempting to load certificate and private key file assuming ASN1 / DER encoding..."));
        // The PEM attempt's errors are not this attempt's: a later failure reports only its own.
        KIV_CRYPTO(ERR_clear_error)();
        der = true;
        // A DER file holds a single certificate, so no intermediates are loaded. A failure from
        // here on leaves the function, and the holder frees the context.
        Check(SSL_CTX_use_certificate_file(context.Get(), certificatePath.c_str(), SSL_FILETYPE_ASN1));
        Check(SSL_CTX_use_PrivateKey_file(context.Get(), keyPath.c_str(), SSL_FILETYPE_PEM));
    }
    Check(SSL_CTX_check_private_key(context.Get()));
    Finish(context.Get(), cipherList, requireTLS12, requestClientCertificates);
    Debug(U8("Certificate and Private Key load successful"));
    if (der) Debug(U8("Warning: Not using a certificate in PEM encoding ..."));
    return context;
}

}  // namespace details

// Needs a holder that is not empty. A new context goes from one reference to two here, and back to
// one when the parameter is destroyed.
std::shared_ptr<SSL_CTX> ShareSSLContext(AutoSSL_CTX context)
{
    // The shared pointer takes a reference of its own (released by its deleter also when its allocation
    // fails); the holder's reference goes with the holder.
    SSL_CTX_up_ref(context.Get());
    return std::shared_ptr<SSL_CTX>(context.Get(), DisposeSSL_CTX());
}
