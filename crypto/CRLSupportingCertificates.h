#pragma once
// The system's private CRL extension that carries supporting certificates: never critical, its value the
// DER of an implicit [1] SET OF Certificate (the encoding of crypto/X509Stack.h). Its extension method is
// registered with the library once per process, on first use.

#include "core/DebuggableException.h"
#include "crypto/X509Extensions.h"
#include "crypto/X509Stack.h"

#include <openssl/x509.h>

// GetSupportingCertificates was given no CRL.
class GetCRLSupportingCertificatesFailed : public DebuggableException {};

// The NID of the extension, its method registered.
int SupportingCertificatesNID();
AutoX509Extension MakeSupportingCertificatesExtension(STACK_OF(X509)* certificates);
void AddSupportingCertificatesExtension(X509_CRL* crl, STACK_OF(X509)* certificates);
void DeleteSupportingCertificates(X509_CRL* crl);
// The certificates of the extension; an empty holder when it is absent, repeated or undecodable.
AutoX509Stack GetSupportingCertificates(X509_CRL* crl);
