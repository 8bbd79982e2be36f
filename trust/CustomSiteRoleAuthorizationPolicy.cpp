#include "trust/CustomSiteRoleAuthorizationPolicy.h"

#include "trust/SiteCertificates.h"

bool CustomSiteRoleAuthorizationPolicy::IsSiteAdministrator(STACK_OF(X509) * chain)
{
    const int count = X509Count(chain);
    return count == 3 || (count == 4 && IsAdministrator(X509At(chain, 0)));
}

bool CustomSiteRoleAuthorizationPolicy::IdentityHasStanding(STACK_OF(X509) * chain) const
{
    return IsCertificateAuthorizedToPublish(m_mastheadSignatures, chain);
}

bool CustomSiteRoleAuthorizationPolicy::RoleDerivesFromIdentity(const KIVRole& role, STACK_OF(X509) * chain) const
{
    if (role != CustomSiteOwnerRole(role.Context()) && role != CustomSiteUserRole(role.Context()))
        return false;
    return IsSiteAdministrator(chain);
}

bool CustomSiteRoleAuthorizationPolicy::RoleGrantOrRevocationIsAuthorized(const KIVRole& role, STACK_OF(X509) * chain,
                                                                          STACK_OF(X509) * extraCertificates) const
{
    const KIVRole owner = CustomSiteOwnerRole(role.Context());
    if (role == owner)
        return IsSiteAdministrator(chain);
    if (role != CustomSiteUserRole(role.Context()))
        return false;
    if (IsSiteAdministrator(chain))
        return true;
    const CustomSiteRoleAuthorizationPolicy ownerPolicy(m_mastheadSignatures, m_trusted);
    return IsRoleAuthorized(owner, ownerPolicy, chain, extraCertificates);
}

bool CustomSiteRoleAuthorizationPolicy::RoleGrantIsAuthorized(const RoleAuthorizationParameter& parameter) const
{
    return RoleGrantOrRevocationIsAuthorized(parameter.role, parameter.grantorChain, parameter.untrusted);
}

bool CustomSiteRoleAuthorizationPolicy::RoleRevocationIsAuthorized(const RoleRevocationParameter& parameter) const
{
    return RoleGrantOrRevocationIsAuthorized(parameter.role, parameter.listSignerChain, parameter.supporting);
}
