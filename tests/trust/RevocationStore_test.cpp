#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "crypto/X509Stack.h"
#include "RevocationTestPKI.h"
#include "SecretsTestSupport.h"
#include "trust/RevocationStore.h"
#include "trust/RevocationStoreFile.h"

using namespace secretstest;

namespace {

struct PKI {
    std::string directory;
    std::unique_ptr<TestCA> root, intermediate, impostor;
    std::string leaf;
};

PKI* g_pki = nullptr;

AutoX509Stack Stack(std::initializer_list<X509*> certificates)
{
    AutoX509Stack stack = CreateX509Stack();
    for (X509* certificate : certificates) PushX509(stack, certificate);
    return stack;
}

}  // namespace

class RevocationStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_pki = new PKI;
        g_pki->directory = ProcessRoot() + "/pki-store";
        g_pki->root = std::make_unique<TestCA>(g_pki->directory, "Root");
        g_pki->intermediate = std::make_unique<TestCA>(g_pki->directory, "Intermediate", *g_pki->root);
        // Another key under the same name: what it signs must not count for the real intermediate.
        g_pki->impostor = std::make_unique<TestCA>(g_pki->directory, "Impostor", *g_pki->root, "/CN=Intermediate");
        g_pki->leaf = g_pki->intermediate->Issue("leaf", "1001");
    }
    static void TearDownTestSuite()
    {
        delete g_pki;
        g_pki = nullptr;
    }
    void SetUp() override
    {
        root = LoadCertificate(g_pki->root->CertificatePath());
        intermediate = LoadCertificate(g_pki->intermediate->CertificatePath());
        impostor = LoadCertificate(g_pki->impostor->CertificatePath());
        leaf = LoadCertificate(g_pki->leaf);
    }
    AutoX509_CRL CRL(const TestCA& ca, const std::string& name, TestCA::CRLOptions options) const
    {
        return LoadCRL(ca.MakeCRL(name, options));
    }
    int Count(const X509RevocationStore& s) const { return X509_CRLCount(s.GetRevocationStack()); }

    X509RevocationStore store;
    AutoX509 root, intermediate, impostor, leaf;
};

TEST_F(RevocationStoreTest, KeepsOnlyCRLsItsIssuerSignedAndRevokesTheirSerials)
{
    EXPECT_TRUE(store.IsEmpty());
    const AutoX509_CRL revoking = CRL(*g_pki->intermediate, "revoking.crl", CRLAt("20250101000000Z", {"1001"}));
    const AutoX509_CRL forged = CRL(*g_pki->impostor, "forged.crl", CRLAt("20250101000000Z", {"1001"}));

    store.Add(forged, Stack({intermediate}));  // no candidate's key verifies it
    EXPECT_TRUE(store.IsEmpty());
    store.Add(forged, Stack({impostor}));  // kept, but signed by another key than the leaf's issuer
    EXPECT_EQ(Count(store), 1);
    EXPECT_FALSE(store.IsRevoked(leaf, intermediate));

    store.Add(revoking, Stack({root, intermediate}));
    EXPECT_EQ(Count(store), 2);
    EXPECT_TRUE(store.IsRevoked(leaf, intermediate));
    EXPECT_FALSE(store.IsRevoked(intermediate, root));
    EXPECT_THROW(store.CheckRevocation(leaf, intermediate), CertificateRevoked);
    EXPECT_TRUE(store.GetBestCRL(intermediate));
    EXPECT_FALSE(store.GetBestCRL(root));

    const AutoX509Stack chain = Stack({leaf, intermediate, root});
    EXPECT_TRUE(IsRevoked(chain, store));
    EXPECT_THROW(CheckRevocation(chain, store), CertificateRevoked);
    EXPECT_FALSE(IsRevoked(Stack({leaf}), store));
    EXPECT_FALSE(IsRevoked(Stack({}), store));
    EXPECT_FALSE(IsRevoked(Stack({intermediate, root}), store));

    store.Clear();
    EXPECT_TRUE(store.IsEmpty());
    EXPECT_FALSE(store.IsRevoked(leaf, intermediate));
}

TEST_F(RevocationStoreTest, RevokedIntermediateFailsTheChain)
{
    store.Add(CRL(*g_pki->root, "root.crl", CRLAt("20250101000000Z", {"77"})), Stack({root}));
    EXPECT_THROW(CheckRevocation(Stack({leaf, intermediate, root}), store), CertificateRevoked);
    EXPECT_NO_THROW(CheckRevocation(Stack({intermediate}), store));
}

TEST_F(RevocationStoreTest, LaterThisUpdateReplacesEqualOneIsDropped)
{
    const AutoX509_CRL early = CRL(*g_pki->intermediate, "early.crl", CRLAt("20250101000000Z", {"1001"}));
    const AutoX509_CRL sameTime = CRL(*g_pki->intermediate, "same.crl", CRLAt("20250101000000Z"));
    const AutoX509_CRL later = CRL(*g_pki->intermediate, "later.crl", CRLAt("20250601000000Z", {}));
    const AutoX509_CRL keyless = CRL(*g_pki->intermediate, "keyless.crl", CRLAt("20250701000000Z", {"1001"}, false));

    store.Add(early, Stack({intermediate}));
    store.Add(early, Stack({intermediate}));
    store.Add(sameTime, Stack({intermediate}));
    EXPECT_EQ(Count(store), 1);
    EXPECT_TRUE(store.IsRevoked(leaf, intermediate));

    store.Add(later, Stack({intermediate}));
    EXPECT_EQ(Count(store), 1);
    EXPECT_FALSE(store.IsRevoked(leaf, intermediate));
    store.Add(early, Stack({intermediate}));  // older: refused
    EXPECT_FALSE(store.IsRevoked(leaf, intermediate));

    // A CRL without a key identifier is compared with every stored one and consulted for every certificate.
    store.Add(keyless, Stack({intermediate}));
    EXPECT_EQ(Count(store), 1);
    EXPECT_TRUE(store.IsRevoked(leaf, intermediate));
}

TEST_F(RevocationStoreTest, CriticalExtensionsOtherThanTheKnownOnesRevokeNothing)
{
    X509RevocationStore withIDP, withUnknown;
    withIDP.Add(CRL(*g_pki->intermediate, "idp.crl",
                    CRLAt("20250101000000Z", {"1001"}, true, {"issuingDistributionPoint = critical, @idp"})),
                Stack({intermediate}));
    withUnknown.Add(CRL(*g_pki->intermediate, "unknown.crl",
                        CRLAt("20250101000000Z", {"1001"}, true, {"1.3.6.1.4.1.78129.99 = critical, DER:0500"})),
                    Stack({intermediate}));
    EXPECT_TRUE(withIDP.IsRevoked(leaf, intermediate));
    EXPECT_FALSE(withUnknown.IsEmpty());
    EXPECT_FALSE(withUnknown.IsRevoked(leaf, intermediate));
}

class RevocationStoreFileTest : public RevocationStoreTest {
protected:
    std::string Folder() const { return machine.Path() + "/RevocationList"; }
    std::string File() const { return Folder() + "/RevocationList.pem"; }
    void SetUp() override
    {
        RevocationStoreTest::SetUp();
        std::filesystem::create_directories(Folder());
    }
    ScopedRoot machine;
};

TEST_F(RevocationStoreFileTest, WritesTheSetOfCRLsAtomicallyAndReadsItBack)
{
    const std::string crlPath = g_pki->intermediate->MakeCRL("file.crl", CRLAt("20250101000000Z", {"1001"}));
    store.Add(LoadCRL(crlPath), Stack({intermediate}));
    StoreRevocations(FileLocationFromUTF8(File()), store);
    const std::string written = ReadFile(File());
    const std::string crl = ReadFile(crlPath);
    EXPECT_EQ(written, ContextSetOf({crl}));
    EXPECT_EQ(written.size(), store.WrittenSizeBound());
    EXPECT_EQ(DirectoryEntries(Folder()), std::vector<std::string>{"RevocationList.pem"});
    const std::string parsed = MustRun("openssl asn1parse -inform DER -in '" + File() + "'");
    const std::string firstLine = parsed.substr(0, parsed.find('\n'));
    EXPECT_NE(firstLine.find("0:d=0"), std::string::npos) << parsed;
    EXPECT_NE(firstLine.find("cons: cont [ 1 ]"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("d=1"), std::string::npos) << parsed;

    X509RevocationStore loaded;
    LoadRevocations(FileLocationFromUTF8(File()), loaded);
    EXPECT_TRUE(loaded.IsRevoked(leaf, intermediate));
    EXPECT_EQ(loaded.Write(), written);

    // An empty store leaves the file as it is; garbage after the encoding is ignored.
    StoreRevocations(FileLocationFromUTF8(File()), X509RevocationStore());
    EXPECT_EQ(ReadFile(File()), written);
    WriteFile(File(), written + "trailing garbage");
    LoadRevocations(FileLocationFromUTF8(File()), loaded);
    EXPECT_TRUE(loaded.IsRevoked(leaf, intermediate));

    // A missing file changes nothing; an empty one empties the store.
    LoadRevocations(FileLocationFromUTF8(Folder() + "/missing.pem"), loaded);
    EXPECT_FALSE(loaded.IsEmpty());
    WriteFile(File(), "");
    LoadRevocations(FileLocationFromUTF8(File()), loaded);
    EXPECT_TRUE(loaded.IsEmpty());
}

TEST_F(RevocationStoreFileTest, DamagedFilesFailAndLeaveTheStoreEmpty)
{
    const std::string crl = ReadFile(g_pki->intermediate->MakeCRL("damaged.crl", CRLAt("20250101000000Z", {"1001"})));
    const std::string good = ContextSetOf({crl});
    std::string wrongTag = good;
    wrongTag[0] = '\xA0';
    for (const std::string& damaged : {good.substr(0, good.size() - 10), wrongTag, std::string("\x30\x00", 2)}) {
        X509RevocationStore loaded;
        loaded.Add(LoadCRL(g_pki->intermediate->MakeCRL("kept.crl", CRLAt("20250101000000Z"))), Stack({intermediate}));
        WriteFile(File(), damaged);
        EXPECT_THROW(LoadRevocations(FileLocationFromUTF8(File()), loaded), ReadX509_CRLStackFailed);
        EXPECT_TRUE(loaded.IsEmpty());
    }
}

TEST_F(RevocationStoreFileTest, TwoCRLsAreWrittenInSetOrderAndReplacedByANewerOne)
{
    const std::string a = g_pki->intermediate->MakeCRL("a.crl", CRLAt("20250101000000Z", {"1001"}));
    const std::string b = g_pki->root->MakeCRL("b.crl", CRLAt("20250101000000Z", {"55"}));
    store.Add(LoadCRL(b), Stack({root}));
    store.Add(LoadCRL(a), Stack({intermediate}));
    const std::string first = ReadFile(a), second = ReadFile(b);
    EXPECT_EQ(store.Write(), first < second ? ContextSetOf({first, second}) : ContextSetOf({second, first}));

    // A file holding an older and a newer CRL of one issuer keeps both; the next newer one removes both.
    const std::string older = ReadFile(g_pki->intermediate->MakeCRL("older.crl", CRLAt("20240101000000Z", {})));
    WriteFile(File(), ContextSetOf({first, older}));
    X509RevocationStore loaded;
    LoadRevocations(FileLocationFromUTF8(File()), loaded);
    EXPECT_EQ(Count(loaded), 2);
    loaded.Add(LoadCRL(g_pki->intermediate->MakeCRL("newest.crl", CRLAt("20260101000000Z", {}))), Stack({intermediate}));
    EXPECT_EQ(Count(loaded), 1);
    EXPECT_FALSE(loaded.IsRevoked(leaf, intermediate));
}
