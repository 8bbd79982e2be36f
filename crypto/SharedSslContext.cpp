/*
 * Each MakeSharedSslContext overload calls one of three installed builder functions and passes the
 * new context to Share, which sets the security level and returns a shared pointer whose last
 * holder calls SSL_CTX_free. The overloads differ in where the certificate and key come from and
 * in whether the cipher list is the caller's or the default. The builders sit in one process-wide
 * table, so SetSslContextBuilders has to run before the first context is asked for.
 */
#include "crypto/SharedSslContext.h"

#include <string>

namespace {

// Null until installed; Required turns the use of a null entry into an exception.
details::SslContextBuilders s_builders = {nullptr, nullptr, nullptr};

// Owns a freshly built context until the shared pointer has it.
struct BuiltContext {
    SSL_CTX* context;
    ~BuiltContext()
    {
        if (context != nullptr)
            SSL_CTX_free(context);
    }
};

SharedSslContext Share(SSL_CTX* built)
{
    BuiltContext owner{built};
    // A null context is reported with the same exception as a missing builder.
    if (built == nullptr)
        throw SslContextBuildersNotInstalled();
    // Runs after the builder, so it replaces a level set by the OpenSSL configuration or by an
    // @SECLEVEL in the cipher list.
    SSL_CTX_set_security_level(built, kSharedSslContextSecurityLevel);
    SharedSslContext shared(built, [](SSL_CTX* context) { SSL_CTX_free(context); });
    owner.context = nullptr;
    return shared;
}

// Hands the pointer back unchanged, so that check and call fit in one expression; the template
// keeps each builder's own signature.
template <class Builder>
Builder Required(Builder builder)
{
    if (builder == nullptr)
        throw SslContextBuildersNotInstalled();
    return builder;
}

} // namespace

void details::SetSslContextBuilders(const SslContextBuilders& builders)
{
    // A plain assignment with no lock, so no other thread may be making a context meanwhile. A
    // null member leaves its overloads throwing.
    s_builders = builders;
}

SharedSslContext MakeSharedSslContext(const EncryptionCredentials& credentials,
                                      const AutoNullTerminated<Local8Bit>& cipherList, bool requireTLS12,
                                      bool requestClientCertificates)
{
    // The builder takes plain char text: the characters are copied up to the terminating zero, and
    // the copy lives until the builder has returned.
    const std::string ciphers(reinterpret_cast<const char*>(cipherList.begin()));
    return Share(Required(s_builders.fromCredentials)(credentials, ciphers.c_str(), requireTLS12,
                                                      requestClientCertificates));
}

SharedSslContext MakeSharedSslContext(const EncryptionCredentials& credentials, bool requireTLS12,
                                      bool requestClientCertificates)
{
    return Share(Required(s_builders.fromCredentials)(credentials, kDefaultSharedSslCiphers, requireTLS12,
                                                      requestClientCertificates));
}

SharedSslContext MakeSharedSslContext(const FileLocation& certificateFile, const FileLocation& privateKeyFile,
                                      const AutoNullTerminated<Local8Bit>& cipherList, bool requireTLS12,
                                      bool requestClientCertificates)
{
    const std::string ciphers(reinterpret_cast<const char*>(cipherList.begin()));
    return Share(Required(s_builders.fromFiles)(certificateFile, privateKeyFile, ciphers.c_str(), requireTLS12,
                                                requestClientCertificates));
}

SharedSslContext MakeSharedSslContext(const FileLocation& certificateFile, const FileLocation& privateKeyFile,
                                      bool requireTLS12, bool requestClientCertificates)
{
    return Share(Required(s_builders.fromFiles)(certificateFile, privateKeyFile, kDefaultSharedSslCiphers,
                                                requireTLS12, requestClientCertificates));
}

SharedSslContext MakeSharedSslContext(const FileLocation& certificateFile, EVP_PKEY* privateKey,
                                      const AutoNullTerminated<Local8Bit>& cipherList, bool requireTLS12,
                                      bool requestClientCertificates)
{
    const std::string ciphers(reinterpret_cast<const char*>(cipherList.begin()));
    return Share(Required(s_builders.fromCertificateFileAndKey)(certificateFile, privateKey, ciphers.c_str(),
                                                                requireTLS12, requestClientCertificates));
}

SharedSslContext MakeSharedSslContext(const FileLocation& certificateFile, EVP_PKEY* privateKey,
                                      bool requireTLS12, bool requestClientCertificates)
{
    return Share(Required(s_builders.fromCertificateFileAndKey)(certificateFile, privateKey,
                                                                kDefaultSharedSslCiphers, requireTLS12,
                                                                requestClientCertificates));
}
