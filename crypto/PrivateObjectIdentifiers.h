#pragma once
// The system's private object identifiers (its own X.509 extensions and PKCS#7 attributes), unknown to
// libcrypto: each is described once by a static object description and added to the library's object
// table on first use; the getters return the NID the library assigned, used like any built-in NID.
//
// The private arc is 1.3.6.1.4.1.78129, content octets 2B 06 01 04 01 84 E2 31 (the development
// deployment's own value; certificates and signatures that carry these identifiers must use it).
//
//   RightTavrixNID                   arc        "tavrix"                          / "Tavrix"
//   KIVIndirectRevocationNID         arc.4      "kiv indirect revocation list"    / "KIV Indirect Revocation List"
//   KIVActionAuthorizationNID        arc.5      "kiv action authorized"           / "KIV Action Authorized"
//   KIVRoleNID                       arc.6      "kiv role"                        / "KIV Role"
//   TavrixSupportingCertificatesNID  arc.7      "kiv crl supporting certificates" / "KIV CRL Supporting Certificates"
//   KIVIntendedSiteNID               arc.9      "kiv intended site"               / "KIV Intended Site"
//   KIVClientCertificateVersionNID   arc.13     "kiv client certificate version"  / "KIV Client Certificate Version"
//   KIVRoleCustomSiteOwnerNID        arc.6.1    "kiv custom site owner"           / "KIV Custom Site Owner"
//   KIVRoleCustomSiteUserNID         arc.6.2    "kiv custom site user"            / "KIV Custom Site User"
//
// Every getter may be called from any thread, but only after OpenSSL start-up (the library must be loaded).

#include "core/DebuggableException.h"

#include <openssl/asn1.h>

#include <cstddef>

// OBJ_add_object refused a description; the next use of the getter tries again with the same NID.
class AddObjectToOpenSSLTablesFailed : public DebuggableException {};

namespace PrivateObjectDetail {

// The layout of libcrypto's (opaque) ASN1_OBJECT: short name, long name, NID, length of the content
// octets, the content octets, flags. Descriptions are static and never allocated.
struct ObjectDescription {
    const char* shortName;
    const char* longName;
    int nid;
    int length;
    const unsigned char* data;
    int flags;

    ASN1_OBJECT& Object() { return *reinterpret_cast<ASN1_OBJECT*>(this); }
};

constexpr std::size_t kArcLength = 8;
constexpr unsigned char kArc[kArcLength] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x84, 0xE2, 0x31};

// A named description of the content octets with a new NID (OBJ_new_nid).
ObjectDescription Describe(const unsigned char* data, std::size_t length, const char* shortName,
                           const char* longName);

template <std::size_t Length>
struct Octets {
    unsigned char bytes[Length];
};

template <unsigned char... Components>
constexpr Octets<kArcLength + sizeof...(Components)> ArcOctets()
{
    Octets<kArcLength + sizeof...(Components)> octets{};
    for (std::size_t i = 0; i < kArcLength; ++i)
        octets.bytes[i] = kArc[i];
    const unsigned char components[] = {Components...};
    for (std::size_t i = 0; i < sizeof...(Components); ++i)
        octets.bytes[kArcLength + i] = components[i];
    return octets;
}

} // namespace PrivateObjectDetail

// The object's NID, adding it to the library's table unless the registry says it was added already.
int AddObjectToOpenSSLTables(ASN1_OBJECT& object);

// Forgets which descriptions were added, so that each is added again (to the library loaded then) on its
// next use; their NIDs do not change.
void ReAddAllObjectsToOpenSSLTables();

// The shared bodies of the getters: the identifier arc.N (arc.N.M). The description is named and numbered
// exactly once, by the first call, whichever thread makes it.
template <unsigned char N>
int MakeNIDOnRightTavrixArc(const char* shortName, const char* longName)
{
    static const auto octets = PrivateObjectDetail::ArcOctets<N>();
    static PrivateObjectDetail::ObjectDescription description =
        PrivateObjectDetail::Describe(octets.bytes, sizeof octets.bytes, shortName, longName);
    return AddObjectToOpenSSLTables(description.Object());
}

template <unsigned char N, unsigned char M>
int MakeSubNIDOnTavrixArc(const char* shortName, const char* longName)
{
    static const auto octets = PrivateObjectDetail::ArcOctets<N, M>();
    static PrivateObjectDetail::ObjectDescription description =
        PrivateObjectDetail::Describe(octets.bytes, sizeof octets.bytes, shortName, longName);
    return AddObjectToOpenSSLTables(description.Object());
}

int RightTavrixNID();
int KIVIndirectRevocationNID();
int KIVActionAuthorizationNID();
int KIVRoleNID();
int TavrixSupportingCertificatesNID();
int KIVIntendedSiteNID();
int KIVClientCertificateVersionNID();
// Both add KIVRoleNID first, so the parent identifier is known before its children.
int KIVRoleCustomSiteOwnerNID();
int KIVRoleCustomSiteUserNID();
