#pragma once
// Roles for custom sites (owner, user) and the certificate extension that grants one: a non-critical
// extension whose identifier is the role's (KIVRoleCustomSiteOwnerNID, KIVRoleCustomSiteUserNID) and whose
// value is an OCTET STRING holding the role's context, the site's name in UTF-8. A certificate may carry
// several; each grants one role.

#include "crypto/X509Extensions.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"

#include <openssl/x509.h>

class KIVRole {
public:
    KIVRole(int identifier, const UStringRef<UTF8>& context) : m_identifier(identifier), m_context(context) {}

    int Identifier() const { return m_identifier; }
    UStringRef<UTF8> Context() const { return m_context.Ref(); }

    // Register the role extensions with the library (once) and return their NIDs.
    static int KIVCustomSiteOwnerRoleExtension();
    static int KIVCustomSiteUserRoleExtension();

private:
    int m_identifier;
    CopiedUString<UTF8> m_context;
};

// Same identifier and the same context bytes.
bool operator==(const KIVRole& a, const KIVRole& b);
inline bool operator!=(const KIVRole& a, const KIVRole& b)
{
    return !(a == b);
}

KIVRole CustomSiteOwnerRole(const UStringRef<UTF8>& siteName);
KIVRole CustomSiteUserRole(const UStringRef<UTF8>& siteName);

AutoX509Extension MakeRoleExtension(const KIVRole& role);
void AddRoleExtension(X509* certificate, const KIVRole& role);
// One of the certificate's extensions of the role's identifier holds exactly the role's context.
bool GrantsRole(X509* certificate, const KIVRole& role);
