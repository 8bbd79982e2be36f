/*
 * Decides whether a signer's certificate chain may sign a masthead with the given header fields.
 * The consumer and Trennavar policies each check the chain length, the registrar certificate's
 * common name, and that the owner certificate repeats the header's gather URL, site name and
 * organization. MastheadSignaturePolicy tries the policy of each masthead type the caller allows
 * and accepts the chain if one of them agrees. The policies keep a pointer to the header set and
 * read it only when a chain is checked, so they can be bound before the masthead is read, but the
 * set must outlive them.
 */
#include "site/MastheadSignaturePolicy.h"

#include "core/CaughtException.h"
#include "crypto/AllowableHashAlgorithms.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/X509Certificate.h"
#include "crypto/X509Stack.h"
#include "site/SiteCertificateAttributes.h"
#include "text/CopiedStdException.h"
#include "trust/ActionMastheadSignaturePolicy.h"
#include "trust/BuiltInCertificates.h"

namespace {

ConstData HeaderText(const BufferMaster& field) { return field.Filled(); }

// A null chain counts as length 0, so the length tests refuse it before any certificate is taken
// from it.
int ChainLength(STACK_OF(X509) * chain) { return chain ? X509Count(chain) : 0; }

// A missing serial counts as zero. One too large for a long is not zero, because ASN1_INTEGER_get
// then returns a nonzero error value.
bool SerialIsZero(X509* certificate)
{
    const ASN1_INTEGER* serial = KIV_CRYPTO(X509_get_serialNumber)(certificate);
    return serial == nullptr || KIV_CRYPTO(ASN1_INTEGER_get)(serial) == 0;
}

}  // namespace

// Used as a prefix, so text may follow the colon; the consumer name below must match as a whole.
ConstData TrennavarSiteRegistrarName() { return ConstData("TrennavarSite Registrar:"); }
ConstData ConsumerSiteRegistrarName() { return ConstData("Site Registration"); }

// ---- consumer sites ----

CertificateChainAuthorizationPolicy& ConsumerMastheadSignaturePolicy::operator()(const MastheadHeaderSet& headers)
{
    m_headers = &headers;
    return *this;
}

bool ConsumerMastheadSignaturePolicy::SiteRegistrarIsAuthorized(X509* registrar) const
{
    return registrar != nullptr && FirstCommonName(registrar) == ConsumerSiteRegistrarName();
}

bool ConsumerMastheadSignaturePolicy::SiteOwnerIsAuthorized(X509* owner) const
{
    return owner != nullptr && m_headers != nullptr && GatherURL(owner) == HeaderText(m_headers->gatherURL) &&
           SiteName(owner) == HeaderText(m_headers->siteName) &&
           FirstOrganization(owner) == HeaderText(m_headers->organization);
}

bool ConsumerMastheadSignaturePolicy::IsCertificateChainAuthorized(STACK_OF(X509) * chain) const
{
    // The length is tested first, and && stops there, so the registrar and owner are looked up
    // only in a chain of 3 or 4 certificates.
    const int length = ChainLength(chain);
    return (length == 3 || length == 4) && SiteRegistrarIsAuthorized(RegistrarCertificate(chain)) &&
           SiteOwnerIsAuthorized(OwnerCertificate(chain));
}

// ---- Trennavar sites ----

CertificateChainAuthorizationPolicy& TrennavarMastheadSignaturePolicy::operator()(const MastheadHeaderSet& headers)
{
    m_headers = &headers;
    return *this;
}

bool TrennavarMastheadSignaturePolicy::SiteRegistrarIsAuthorized(X509* registrar) const
{
    return registrar != nullptr && FirstCommonName(registrar).StartsWith(TrennavarSiteRegistrarName());
}

bool TrennavarMastheadSignaturePolicy::SiteOwnerIsAuthorized(X509* owner) const
{
    if (owner == nullptr || m_headers == nullptr)
        return false;
    const ConstData organization = HeaderText(m_headers->organization);
    const ConstData gather = HeaderText(m_headers->gatherURL);
    const ConstData site = HeaderText(m_headers->siteName);
    // All three header fields must be filled before anything is compared, so an empty field cannot
    // match an empty certificate value. The owner must also have a nonzero serial.
    return !organization.IsEmpty() && !gather.IsEmpty() && !site.IsEmpty() && SiteName(owner) == site &&
           GatherURL(owner) == gather && FirstOrganization(owner) == organization && !SerialIsZero(owner);
}

bool TrennavarMastheadSignaturePolicy::IsCertificateChainAuthorized(STACK_OF(X509) * chain) const
{
    // Exactly 3 certificates, where the consumer policy also takes 4.
    return ChainLength(chain) == 3 && SiteRegistrarIsAuthorized(RegistrarCertificate(chain)) &&
           SiteOwnerIsAuthorized(OwnerCertificate(chain));
}

// ---- the masthead policy ----

SignatureAcceptancePolicy& MastheadSignaturePolicy::operator()(const MastheadHeaderSet& headers,
                                                               const MastheadTypeSet& types)
{
    // The legacy certificate is trusted only while SHA-1 is an allowed signature algorithm; the
    // 4096 one is added regardless of that setting.
    if (AllowableHashAlgorithms::The().IsSignatureAlgorithm(U8("sha1"))) {
        AutoX509 legacy = TavrixCertificate();
        if (legacy.Get() != nullptr)
            AddTrustedCertificate(legacy.Get());
    }
    AutoX509 root = Tavrix4096Certificate();
    if (root.Get() != nullptr)
        AddTrustedCertificate(root.Get());
    IgnoreTimeErrors();
    // The headers are kept by address, but the types are copied, so later changes to the caller's
    // type set have no effect here.
    m_headers = &headers;
    m_types = types;
    return *this;
}

// Returning means acceptance and throwing means refusal. A policy never bound to headers refuses
// every chain, as does an allowed set that holds none of the three types.
void MastheadSignaturePolicy::CheckAuthorization(const PKCS7SignaturePolicyParameter& parameter) const
{
    // ThrowAuthorizationError reports a policy's objection after the check is over, so the
    // exception type is registered for copying before it can be thrown.
    RegisterExceptionCopier<UnacceptableMastheadType>();
    if (m_headers != nullptr) {
        if (m_types.Holds(consumerSiteMasthead)) {
            ConsumerMastheadSignaturePolicy consumer;
            if (consumer(*m_headers).IsCertificateChainAuthorized(parameter.chain))
                return;
        }
        if (m_types.Holds(trennavarSiteMasthead)) {
            TrennavarMastheadSignaturePolicy trennavar;
            if (trennavar(*m_headers).IsCertificateChainAuthorized(parameter.chain))
                return;
        }
        if (m_types.Holds(actionSiteMasthead)) {
            ActionMastheadSignaturePolicy action;
            if (action(*m_headers).IsCertificateChainAuthorized(parameter.chain))
                return;
        }
    }
    throw UnacceptableMastheadType();
}

// Looks only at authorized signers, so it is meaningful once ReadMasthead has put them to a
// policy. The first chain whose registrar name has the Trennavar or action prefix decides; no
// other name is tested, and without a match the result is noMastheadType.
MastheadType GetMastheadType(const PKCS7SignatureSet& signatures)
{
    for (uint32_t i = 0; i < signatures.AuthorizedSignerCount(); ++i) {
        STACK_OF(X509)* chain = signatures.AuthorizedSigner(i);
        // A chain this short is passed over before its registrar is asked for.
        if (ChainLength(chain) < 2)
            continue;
        const ConstData registrar = FirstCommonName(RegistrarCertificate(chain));
        if (registrar.StartsWith(TrennavarSiteRegistrarName()))
            return trennavarSiteMasthead;
        if (registrar.StartsWith(ActionSiteRegistrarName()))
            return actionSiteMasthead;
    }
    return noMastheadType;
}
