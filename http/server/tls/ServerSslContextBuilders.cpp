/*
 * Adapts the server layer's context builders, which return owning holders, to the plain function
 * pointers the crypto layer's factory stores. Each adapter builds a context and passes it through
 * Handed, so the factory receives a raw pointer with one reference to release.
 */
#include "http/server/tls/ServerSslContextBuilders.h"

#include "crypto/SharedSslContext.h"
#include "http/server/tls/SSLContext.h"

namespace {

// The caller owns the result: it gets a reference of its own, the holder's goes with the holder.
SSL_CTX* Handed(const AutoSSL_CTX& context)
{
    // The count goes from 1 to 2 here and back to 1 when the caller's temporary holder is
    // destroyed; without it the returned pointer would refer to a freed context.
    SSL_CTX_up_ref(context.Get());
    return context.Get();
}

SSL_CTX* FromFiles(const FileLocation& certificateFile, const FileLocation& privateKeyFile, const char* cipherList,
                   bool requireTLS12, bool requestClientCertificates)
{
    return Handed(details::CreateSSLContext(certificateFile, privateKeyFile, cipherList, requireTLS12,
                                            requestClientCertificates));
}

SSL_CTX* FromCertificateFileAndKey(const FileLocation& certificateFile, EVP_PKEY* privateKey, const char* cipherList,
                                   bool requireTLS12, bool requestClientCertificates)
{
    return Handed(details::CreateSSLContext(certificateFile, privateKey, cipherList, requireTLS12,
                                            requestClientCertificates));
}

}  // namespace

void InstallServerSslContextBuilders()
{
    details::SetSslContextBuilders({nullptr, FromFiles, FromCertificateFileAndKey});
}
