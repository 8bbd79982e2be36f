#include "trust/RoleRevocationHooks.h"

namespace {

RoleRevocationHooks s_hooks{&NotRevokedBy, &NotIndirectlyRevoked};

} // namespace

void SetRoleRevocationHooks(const RoleRevocationHooks& hooks)
{
    s_hooks.isRevokedBy = hooks.isRevokedBy != nullptr ? hooks.isRevokedBy : &NotRevokedBy;
    s_hooks.isIndirectlyRevoked = hooks.isIndirectlyRevoked != nullptr ? hooks.isIndirectlyRevoked : &NotIndirectlyRevoked;
}

const RoleRevocationHooks& CurrentRoleRevocationHooks()
{
    return s_hooks;
}

bool NotRevokedBy(X509*, X509*)
{
    return false;
}

bool NotIndirectlyRevoked(X509*, const IndirectRevocationAuthorizer&)
{
    return false;
}
