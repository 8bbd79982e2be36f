#include "crypto/PrivateObjectIdentifiers.h"

#include "crypto/CryptoFunctions.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <set>
#include <string>

namespace {

class PrivateObjectIdentifiersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartOpenSSLForTests(); }
};

struct Identifier {
    int (*getter)();
    const char* shortName;
    const char* longName;
    const char* dotted; // below the private arc
    const char* der;
};

const Identifier kIdentifiers[] = {
    {&RightTavrixNID, "tavrix", "Tavrix", "", "06082b0601040184e231"},
    {&KIVIndirectRevocationNID, "kiv indirect revocation list", "KIV Indirect Revocation List", ".4",
     "06092b0601040184e23104"},
    {&KIVActionAuthorizationNID, "kiv action authorized", "KIV Action Authorized", ".5", "06092b0601040184e23105"},
    {&KIVRoleNID, "kiv role", "KIV Role", ".6", "06092b0601040184e23106"},
    {&TavrixSupportingCertificatesNID, "kiv crl supporting certificates", "KIV CRL Supporting Certificates", ".7",
     "06092b0601040184e23107"},
    {&KIVIntendedSiteNID, "kiv intended site", "KIV Intended Site", ".9", "06092b0601040184e23109"},
    {&KIVClientCertificateVersionNID, "kiv client certificate version", "KIV Client Certificate Version", ".13",
     "06092b0601040184e2310d"},
    {&KIVRoleCustomSiteOwnerNID, "kiv custom site owner", "KIV Custom Site Owner", ".6.1", "060a2b0601040184e2310601"},
    {&KIVRoleCustomSiteUserNID, "kiv custom site user", "KIV Custom Site User", ".6.2", "060a2b0601040184e2310602"},
};

// The DER of the NID's object (tag, length, content octets) as lower-case hexadecimal.
std::string DERHex(int nid)
{
    unsigned char der[64] = {};
    unsigned char* cursor = der;
    const int length = KIV_CRYPTO(i2d_ASN1_OBJECT)(KIV_CRYPTO(OBJ_nid2obj)(nid), &cursor);
    std::string hex;
    for (int i = 0; i < length; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", der[i]);
        hex += pair;
    }
    return hex;
}

TEST_F(PrivateObjectIdentifiersTest, EachIdentifierIsKnownToTheLibraryByItsNames)
{
    std::set<int> nids;
    for (const Identifier& identifier : kIdentifiers) {
        SCOPED_TRACE(identifier.shortName);
        const int nid = identifier.getter();
        EXPECT_GT(nid, 0);
        EXPECT_EQ(identifier.getter(), nid) << "a second call returns the same NID";
        EXPECT_STREQ(KIV_CRYPTO(OBJ_nid2sn)(nid), identifier.shortName);
        EXPECT_STREQ(KIV_CRYPTO(OBJ_nid2ln)(nid), identifier.longName);
        EXPECT_EQ(KIV_CRYPTO(OBJ_sn2nid)(identifier.shortName), nid);
        EXPECT_EQ(KIV_CRYPTO(OBJ_txt2nid)(("1.3.6.1.4.1.78129" + std::string(identifier.dotted)).c_str()), nid);
        EXPECT_EQ(DERHex(nid), identifier.der);
        nids.insert(nid);
    }
    EXPECT_EQ(nids.size(), std::size(kIdentifiers)) << "different getters give different NIDs";
}

TEST_F(PrivateObjectIdentifiersTest, ChildGetterAddsItsParentFirst)
{
    const int child = KIVRoleCustomSiteUserNID();
    const int parent = KIVRoleNID();
    EXPECT_NE(child, parent);
    EXPECT_EQ(KIV_CRYPTO(OBJ_txt2nid)("1.3.6.1.4.1.78129.6"), parent);
}

TEST_F(PrivateObjectIdentifiersTest, ReAddingKeepsTheNIDs)
{
    const int before = KIVIntendedSiteNID();
    ReAddAllObjectsToOpenSSLTables();
    EXPECT_EQ(KIVIntendedSiteNID(), before);
    EXPECT_EQ(KIV_CRYPTO(OBJ_sn2nid)("kiv intended site"), before);
}

TEST_F(PrivateObjectIdentifiersTest, RegistryAddsADescriptionOnce)
{
    // A description of our own: the registry keys by its address, so a second add returns the same NID even
    // though the library would hand out the NID again for a second object of the same identifier.
    static const unsigned char octets[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x84, 0xE2, 0x31, 0x7F};
    static PrivateObjectDetail::ObjectDescription description =
        PrivateObjectDetail::Describe(octets, sizeof octets, "kiv test object", "KIV Test Object");
    const int nid = AddObjectToOpenSSLTables(description.Object());
    EXPECT_EQ(nid, description.nid);
    EXPECT_EQ(AddObjectToOpenSSLTables(description.Object()), nid);
    EXPECT_EQ(description.flags, 0) << "the library works on its own copy";
    EXPECT_STREQ(KIV_CRYPTO(OBJ_nid2ln)(nid), "KIV Test Object");
}

} // namespace
