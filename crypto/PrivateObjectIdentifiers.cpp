#include "crypto/PrivateObjectIdentifiers.h"

#include "core/MutexGuarded.h"
#include "crypto/CryptoFunctions.h"

#include <cstddef>
#include <map>
#include <mutex>

namespace {

// libcrypto's asn1_object_st, field by field.
static_assert(offsetof(PrivateObjectDetail::ObjectDescription, nid) == 2 * sizeof(const char*) &&
                  offsetof(PrivateObjectDetail::ObjectDescription, data) == 2 * sizeof(const char*) + 2 * sizeof(int) &&
                  offsetof(PrivateObjectDetail::ObjectDescription, flags) ==
                      3 * sizeof(const char*) + 2 * sizeof(int),
              "an object description must have the library's ASN1_OBJECT layout");

// The library's ASN1_OBJECT_FLAG_DYNAMIC (not in 3.0's public headers): the object is heap-allocated.
constexpr int kObjectFlagDynamic = 0x01;

// Description address -> NID of the descriptions added to the loaded library's table.
MutexGuarded<std::map<const ASN1_OBJECT*, int>> g_addedObjects;

// The library's NID counter is a plain static in 3.0: first uses of different descriptions on several
// threads must not draw from it at once, or they share a NID.
std::mutex g_numbering;

} // namespace

PrivateObjectDetail::ObjectDescription PrivateObjectDetail::Describe(const unsigned char* data, std::size_t length,
                                                                     const char* shortName, const char* longName)
{
    ObjectDescription description{};
    description.shortName = shortName;
    description.longName = longName;
    {
        std::lock_guard<std::mutex> lock(g_numbering);
        description.nid = KIV_CRYPTO(OBJ_new_nid)(1);
    }
    description.length = static_cast<int>(length);
    description.data = data;
    description.flags = 0;
    return description;
}

int AddObjectToOpenSSLTables(ASN1_OBJECT& object)
{
    auto added = g_addedObjects.Acquire();
    const auto found = added->find(&object);
    if (found != added->end())
        return found->second;

    auto& description = reinterpret_cast<PrivateObjectDetail::ObjectDescription&>(object);
    PrivateObjectDetail::ObjectDescription copyMe = description;

    // After ReAddAllObjectsToOpenSSLTables with the same library loaded, the table knows the identifier
    // still: adding it again would only leak the replaced entry. (A lookup by content needs NID_undef.)
    copyMe.nid = NID_undef;
    if (KIV_CRYPTO(OBJ_obj2nid)(&copyMe.Object()) == description.nid && description.nid != NID_undef) {
        added->emplace(&object, description.nid);
        return description.nid;
    }

    // 3.0 keeps a static (non-dynamic) object itself instead of a copy, and its clean-up at process exit
    // frees every object of the table: hand it a description marked dynamic, so that it makes and owns a
    // copy and the static description stays untouched.
    copyMe.nid = description.nid;
    copyMe.flags = kObjectFlagDynamic;
    const int nid = KIV_CRYPTO(OBJ_add_object)(&copyMe.Object());
    if (nid == 0)
        throw AddObjectToOpenSSLTablesFailed();
    added->emplace(&object, nid);
    return nid;
}

void ReAddAllObjectsToOpenSSLTables()
{
    g_addedObjects.Acquire()->clear();
}

int RightTavrixNID()
{
    static PrivateObjectDetail::ObjectDescription description = PrivateObjectDetail::Describe(
        PrivateObjectDetail::kArc, PrivateObjectDetail::kArcLength, "tavrix", "Tavrix");
    return AddObjectToOpenSSLTables(description.Object());
}

int KIVIndirectRevocationNID()
{
    return MakeNIDOnRightTavrixArc<4>("kiv indirect revocation list", "KIV Indirect Revocation List");
}

int KIVActionAuthorizationNID()
{
    return MakeNIDOnRightTavrixArc<5>("kiv action authorized", "KIV Action Authorized");
}

int KIVRoleNID()
{
    return MakeNIDOnRightTavrixArc<6>("kiv role", "KIV Role");
}

int TavrixSupportingCertificatesNID()
{
    return MakeNIDOnRightTavrixArc<7>("kiv crl supporting certificates", "KIV CRL Supporting Certificates");
}

int KIVIntendedSiteNID()
{
    return MakeNIDOnRightTavrixArc<9>("kiv intended site", "KIV Intended Site");
}

int KIVClientCertificateVersionNID()
{
    return MakeNIDOnRightTavrixArc<13>("kiv client certificate version", "KIV Client Certificate Version");
}

int KIVRoleCustomSiteOwnerNID()
{
    KIVRoleNID();
    return MakeSubNIDOnTavrixArc<6, 1>("kiv custom site owner", "KIV Custom Site Owner");
}

int KIVRoleCustomSiteUserNID()
{
    KIVRoleNID();
    return MakeSubNIDOnTavrixArc<6, 2>("kiv custom site user", "KIV Custom Site User");
}
