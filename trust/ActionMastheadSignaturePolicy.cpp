/*
 * Authorises a chain of exactly three certificates when the second names the action site registrar
 * and the first belongs to the server in the masthead's gather URL. The call operator binds the
 * headers and returns the policy itself, so binding can be written inside the call that checks a
 * chain. Until headers are bound, no chain is authorised.
 */
#include "trust/ActionMastheadSignaturePolicy.h"

#include "crypto/X509Certificate.h"
#include "crypto/X509Stack.h"
#include "formats/URLInfo.h"
#include "text/UStringRefIgnoringCase.h"
#include "trust/SiteCertificates.h"

CertificateChainAuthorizationPolicy& ActionMastheadSignaturePolicy::operator()(const MastheadHeaderSet& headers)
{
    // Only the address is kept, so the headers must outlive the checks made with this policy.
    m_headers = &headers;
    return *this;
}

bool ActionMastheadSignaturePolicy::IsCertificateChainAuthorized(STACK_OF(X509) * chain) const
{
    if (X509Count(chain) != 3)
        return false;
    X509* registrar = X509At(chain, 1);
    X509* owner = X509At(chain, 0);
    return registrar != nullptr && SiteRegistrarIsAuthorized(registrar) && owner != nullptr &&
           SiteOwnerIsAuthorized(owner);
}

bool ActionMastheadSignaturePolicy::SiteRegistrarIsAuthorized(X509* registrar) const
{
    return FirstCommonName(registrar).StartsWith(ActionSiteRegistrarName());
}

bool ActionMastheadSignaturePolicy::SiteOwnerIsAuthorized(X509* owner) const
{
    if (m_headers == nullptr)
        return false;
    try {
        return OwnerMatchesGatherURL(owner, m_headers->GatherURL());
    } catch (...) {
        return false; // an unreadable URL or certificate authorises nothing
    }
}

bool ActionMastheadSignaturePolicy::OwnerMatchesGatherURL(X509* owner, const UStringRef<UTF8>& url)
{
    const ConstData server = Server(owner);
    // An empty server name is refused before the comparison, where it would equal an empty host.
    if (server.IsEmpty())
        return false;
    const URLInfo gatherURL(url);
    if (!gatherURL.HasAuthority())
        return false;
    const UStringRef<UTF8> host = gatherURL.UHost();
    if (!EqualIgnoringCase(host, UStringRef<UTF8>(server.begin(), server.end())))
        return false;
    if (FirstOrganization(owner).IsEmpty())
        return false;
    // Besides the matching host, the owner needs an organisation and a non-zero serial number.
    return SerialNumber(owner) != 0;
}
