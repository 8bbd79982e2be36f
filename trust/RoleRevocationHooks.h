#pragma once
// What role authorization asks of the process-wide revocation store: whether the issuer's revocation
// lists revoke a certificate, and whether a list that revokes it indirectly is one the asking role policy
// admits (the authorizer answers that for each such list). The revocation store installs its answers when
// the relay starts; until then nothing is revoked.

#include <openssl/x509.h>

#include <functional>

using IndirectRevocationAuthorizer = std::function<bool(X509* revoked, X509_CRL* list)>;

struct RoleRevocationHooks {
    bool (*isRevokedBy)(X509* certificate, X509* issuer);
    bool (*isIndirectlyRevoked)(X509* certificate, const IndirectRevocationAuthorizer& authorizer);
};

// A null member restores that default. Done once at start-up.
void SetRoleRevocationHooks(const RoleRevocationHooks& hooks);
const RoleRevocationHooks& CurrentRoleRevocationHooks();

bool NotRevokedBy(X509* certificate, X509* issuer);
bool NotIndirectlyRevoked(X509* certificate, const IndirectRevocationAuthorizer& authorizer);
