/*
 * Chooses and builds the server's TLS context from its configuration. MakeServerSSLContext takes
 * the context of the file branch, the generated-credentials branch or neither, then applies the
 * traffic-secret capture to it. The generated branch asks the installed maker for credentials, or
 * makes a key and a self-signed certificate itself. Failures are logged at the branch that knows
 * their cause and thrown on to the caller.
 */
#include "http/server/tls/ServerSSLContext.h"

#include "crypto/CryptoFunctions.h"
#include "crypto/Keys.h"
#include "crypto/OpenSSLInitialization.h"
#include "crypto/SharedSslContext.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/HTTPServerLogger.h"
#include "http/server/tls/SSLContext.h"
#include "http/server/tls/SSLSession.h"
#include "http/server/tls/ServerSslContextBuilders.h"
#include "http/server/tls/TLSTrafficCapture.h"
#include "platform/FileItem.h"
#include "text/UStringRef.h"

#include <atomic>

KIV_OPENSSL_ERROR_CLASS(GenerateServerCredentialsFailed);

namespace {

// Takes the OpenSSL convention that 1 or more is success; X509_sign returns the signature's size,
// so a test for exactly 1 would not do.
void Check(int result)
{
    if (result <= 0) throw GenerateServerCredentialsFailed();
}

// X509_gmtime_adj with null allocates a new time, the given seconds from now. The certificate
// takes a copy, so the time is freed before the result is checked and a throw cannot leak it.
void SetValidity(X509* certificate, long fromSeconds, bool notAfter)
{
    ASN1_TIME* time = KIV_CRYPTO(X509_gmtime_adj)(nullptr, fromSeconds);
    if (!time) throw GenerateServerCredentialsFailed();
    const int result = notAfter ? KIV_CRYPTO(X509_set_notAfter)(certificate, time)
                                : KIV_CRYPTO(X509_set_notBefore)(certificate, time);
    KIV_CRYPTO(ASN1_UTCTIME_free)(time);
    Check(result);
}

// A self-signed certificate for the key, subject and issuer the common name given, valid from now for ten
// years.
AutoPeerCertificate SelfSignedCertificate(EVP_PKEY* key, const char* commonName)
{
    AutoPeerCertificate certificate(KIV_CRYPTO(X509_new)());
    if (certificate.IsEmpty()) throw GenerateServerCredentialsFailed();
    X509* x = certificate.Get();
    // The version field counts from zero, so 2 means X.509 version 3.
    Check(KIV_CRYPTO(X509_set_version)(x, 2));
    Check(KIV_CRYPTO(ASN1_INTEGER_set)(KIV_CRYPTO(X509_get_serialNumber)(x), 1));
    SetValidity(x, 0, false);
    // Ten years of 365 days are 315,360,000 seconds, which still fits a 32-bit long; leap days are
    // not counted, so the end falls a few days short of the calendar date.
    SetValidity(x, 10L * 365 * 24 * 3600, true);
    // The name belongs to the certificate and is edited in place, so it is not freed here.
    X509_NAME* name = KIV_CRYPTO(X509_get_subject_name)(x);
    // The first -1 has the length taken from the terminating null, the second appends the entry at
    // the end, and 0 starts a new name component.
    Check(KIV_CRYPTO(X509_NAME_add_entry_by_txt)(name, "CN", MBSTRING_ASC,
                                                 reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0));
    // Subject and issuer must be equal for a self-signed certificate, so this copy follows the
    // completed subject name.
    Check(KIV_CRYPTO(X509_set_issuer_name)(x, name));
    Check(KIV_CRYPTO(X509_set_pubkey)(x, key));
    // Signing comes last because the signature covers all the fields set above; a later change
    // would invalidate it.
    Check(KIV_CRYPTO(X509_sign)(x, key, KIV_CRYPTO(EVP_sha256)()));
    return certificate;
}

// Atomic, so that a thread building a context reads either the old or the new maker.
std::atomic<GeneratedServerCredentialsMaker> installedMaker{nullptr};

bool FileIsMissing(const FileLocation& location)
{
    UnixPlatform::UnixFileInfo info;
    // Every nonzero result of Set counts as missing, whatever the reason.
    return info.Set(location) != 0;
}

}  // namespace

void SetGeneratedServerCredentialsMaker(GeneratedServerCredentialsMaker maker)
{
    installedMaker.store(maker);
}

std::shared_ptr<SSL_CTX> MakeGeneratedCredentialsSSLContext(const char* cipherList, bool requireTLS12,
                                                            bool requestClientCertificates)
{
    CheckOpenSSLInitialized();
    AutoSSL_CTX context;
    // Loaded once, so the pointer that was tested is the one called even if another thread
    // replaces the maker meanwhile.
    if (GeneratedServerCredentialsMaker maker = installedMaker.load()) {
        // The credentials object lives until the context is built, so the certificate and key
        // pointers read from it stay valid for that call.
        const EncryptionCredentials credentials = maker(ConstData("Tavrix Server"));
        if (credentials.Certificate() == nullptr || credentials.PrivateKey() == nullptr)
            throw GenerateServerCredentialsFailed();
        context = details::CreateSSLContext(credentials.Certificate(), credentials.PrivateKey(), cipherList,
                                            requireTLS12, requestClientCertificates);
    } else {
        // Key and certificate are released at the end of this block; the context holds its own
        // references by then.
        const AutoEVP_PKEY key = CreatePrivateKey(2048);
        const AutoPeerCertificate certificate = SelfSignedCertificate(key.Get(), "Tavrix Server");
        context = details::CreateSSLContext(certificate.Get(), key.Get(), cipherList, requireTLS12,
                                            requestClientCertificates);
    }
    // This branch does not go through MakeSharedSslContext, so it sets the shared level itself,
    // before a session can be made from the context.
    SSL_CTX_set_security_level(context.Get(), kSharedSslContextSecurityLevel);
    return ShareSSLContext(std::move(context));
}

namespace {

// The context of the configuration's branch, before the capture is applied.
std::shared_ptr<SSL_CTX> MakeServerSSLContextAsConfigured(const HTTPServerConfiguration& configuration,
                                                          HTTPServerLogger& logger)
{
    const char* ciphers = configuration.CipherList.c_str();
    try {
        if (configuration.UseSSLFlag) {
            try {
                // Must precede MakeSharedSslContext, which builds through the installed functions.
                InstallServerSslContextBuilders();
                const std::string& list = configuration.CipherList;
                const UStringRef<Local8Bit> view(list.data(), list.data() + list.size());
                return MakeSharedSslContext(configuration.SSLCertificateFilePath, configuration.SSLPrivateKeyFilePath,
                                            AutoNullTerminated<Local8Bit>::CreateBody(Local8Bit(), view, false),
                                            configuration.RequireTLS12, configuration.RequestClientCertificate);
            } catch (const SetSSLCipherListFailure&) {
                // Passed on unlogged to the outer handler; otherwise the handler below would blame
                // the certificate or key for a cipher list problem.
                throw;
            } catch (...) {
                std::string text = "Cannot create the SSL context. ";
                if (FileIsMissing(configuration.SSLCertificateFilePath))
                    text += "SSLCertificateFilePath must be set to a valid full path name or ";
                text += "Private key must be stored along with the certificate or SSLPrivateKeyFilePath must be "
                        "set to a proper value.";
                const unsigned char* b = reinterpret_cast<const unsigned char*>(text.data());
                logger.Critical(UStringRef<UTF8>(b, b + text.size()));
                throw;
            }
        }
        // Reached only with UseSSLFlag off, so mixed mode has no effect beside it. Failures here
        // other than the cipher list one leave without a log line.
        if (configuration.AllowSSLMixedMode)
            return MakeGeneratedCredentialsSSLContext(ciphers, configuration.RequireTLS12,
                                                      configuration.RequestClientCertificate);
    } catch (const SetSSLCipherListFailure&) {
        logger.Critical(U8("TLS cipher list leaves no available ciphers for HTTPServer."));
        throw;
    }
    return std::shared_ptr<SSL_CTX>();
}

}  // namespace

void ApplyTrafficSecretCapture(SSL_CTX* context, const HTTPServerConfiguration& configuration)
{
    // A null context is normal: it is the result for a configuration without TLS.
    if (context && configuration.CaptureTLSTrafficSecrets) InstallTrafficSecretCapture(context);
}

std::shared_ptr<SSL_CTX> MakeServerSSLContext(const HTTPServerConfiguration& configuration, HTTPServerLogger& logger)
{
    std::shared_ptr<SSL_CTX> context = MakeServerSSLContextAsConfigured(configuration, logger);
    ApplyTrafficSecretCapture(context.get(), configuration);
    return context;
}
