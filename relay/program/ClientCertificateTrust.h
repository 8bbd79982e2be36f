#pragma once
// ClientCertificateTrust: the chains a client certificate of this deployment verifies against (the root,
// registrar and owner certificates of each authorised signer of the deployment masthead: trusted, and offered
// as intermediates), and the verification itself. Built once, then only read: any thread may verify, several
// at once (the handshake threads, through HandshakeCertificateCheck, and the server loop).

#include <openssl/x509.h>

#include "crypto/X509Stack.h"
#include "crypto/X509Store.h"
#include "http/server/tls/HandshakeCertificateCheck.h"

class MastheadItem;

class ClientCertificateTrust : public HandshakeCertificateCheck {
public:
    // From the masthead's authorised signers.
    explicit ClientCertificateTrust(const MastheadItem& masthead);

    // Whether the certificate verifies (time errors aside, as X509Store.h's IgnoreTimeErrorsWhenVerifying
    // says), the peer's other certificates offered as intermediates; never throws (a failure is invalid).
    bool IsValid(X509* certificate, STACK_OF(X509)* sent) const override;

    X509_STORE* Store() const { return m_store.Get(); }

private:
    AutoX509_STORE m_store;
    AutoX509Stack m_chain;
};
