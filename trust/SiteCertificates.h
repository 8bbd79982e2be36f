#pragma once
// The site certificates that trust decisions read: the positions in a verified site chain (leaf first,
// root last: root n-1, registrar n-2, site owner n-3), the site attributes carried as subject entries whose
// text begins with a head ("Server:", "Type:", "GatherURL:"), and the rule that a chain may publish a
// site's content when its owner is the owner of one of the site masthead's authorised signers.
//
// The masthead and file-list readers (site/) use these too; they live here, below them, because the
// signature policies need them.

#include "core/ConstData.h"
#include "core/DebuggableException.h"
#include "crypto/PKCS7SignatureSet.h"

#include <openssl/x509.h>

// "ActionSite Registrar:", the start of an action-site registrar's common name.
ConstData ActionSiteRegistrarName();

// The chain's last, second-to-last and third-to-last certificate (null when the chain is shorter).
X509* RootCertificate(STACK_OF(X509) * chain);
X509* RegistrarCertificate(STACK_OF(X509) * chain);
X509* OwnerCertificate(STACK_OF(X509) * chain);

// The text after the head of the first subject entry that begins with it; empty when there is none.
ConstData SiteCertificateAttribute(X509* certificate, ConstData head);
ConstData Server(X509* certificate);            // "Server:"
ConstData AdministratorType(X509* certificate); // "Type:"
ConstData GatherURL(X509* certificate);         // "GatherURL:"
// No "Type:" entry, an empty one, or "Administrator".
bool IsAdministrator(X509* certificate);

// The chain holds 3 or 4 certificates and its owner certificate is that of an authorised signer of the
// masthead signatures (whose chain holds at least 3): the same certificate, or one with the same serial
// number, public key and "GatherURL:" value.
bool IsCertificateAuthorizedToPublish(const PKCS7SignatureSet& mastheadSignatures, STACK_OF(X509) * chain);

class CertificateNotAuthorizedToPublish : public DebuggableException {};
// IsCertificateAuthorizedToPublish or CertificateNotAuthorizedToPublish.
void CheckCertificateAuthorizedToPublish(const PKCS7SignatureSet& mastheadSignatures, STACK_OF(X509) * chain);
