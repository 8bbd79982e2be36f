#pragma once
// Who may sign an action-site masthead: a chain of exactly three (owner, registrar, root) whose registrar's
// common name begins with "ActionSite Registrar:" and whose owner names in its "Server:" entry the host of
// the masthead's gather URL (ignoring case), with an organisation entry and a serial number other than 0.

#include "trust/CertificateChainAuthorizationPolicy.h"
#include "trust/MastheadHeaderSet.h"

class ActionMastheadSignaturePolicy : public CertificateChainAuthorizationPolicy {
public:
    ActionMastheadSignaturePolicy() = default;
    // Binds the headers of the masthead being checked; they must outlive the check.
    CertificateChainAuthorizationPolicy& operator()(const MastheadHeaderSet& headers);

    // False for every chain while no headers are bound.
    bool IsCertificateChainAuthorized(STACK_OF(X509) * chain) const override;
    bool SiteRegistrarIsAuthorized(X509* registrar) const;
    bool SiteOwnerIsAuthorized(X509* owner) const;

private:
    static bool OwnerMatchesGatherURL(X509* owner, const UStringRef<UTF8>& url);

    const MastheadHeaderSet* m_headers = nullptr;
};
