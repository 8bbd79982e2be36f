#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "crypto/CryptoFunctions.h"
#include "crypto/Keys.h"
#include "crypto/X509Stack.h"
#include "crypto/X509Store.h"
#include "RevocationTestPKI.h"
#include "SecretsTestSupport.h"
#include "trust/ComputersRevoked.h"
#include "trust/IndirectRevocation.h"
#include "trust/RevocationStore.h"

using namespace secretstest;

namespace {

const char kSupporting[] = "1.3.6.1.4.1.78129.7 = DER:";
const char kIndirect[] = "1.3.6.1.4.1.78129.4 = DER:";

struct PKI {
    std::string directory;
    std::unique_ptr<TestCA> root, signer, otherSigner, strangerRoot, stranger, computers, elsewhere;
    std::string listed, unlisted, sameSerialElsewhere;
};
PKI* g_pki = nullptr;

AutoX509Stack Stack(std::initializer_list<X509*> certificates)
{
    AutoX509Stack stack = CreateX509Stack();
    for (X509* certificate : certificates) PushX509(stack, certificate);
    return stack;
}

// The indirect-revocation list of the computers CA revoking these serials, as an extension line.
std::string ListLine(const std::string& name, std::vector<std::string> serials, std::vector<std::string> lines = {})
{
    const std::string crl = g_pki->computers->MakeCRL(name, CRLAt("20250101000000Z", std::move(serials), true, std::move(lines)));
    return kIndirect + Hex(TBSCertList(crl));
}

std::string SupportingLine(const TestCA& ca)
{
    return kSupporting + Hex(ContextSetOf({CertificateDER(ca.CertificatePath())}));
}

class Sources : public ComputersRevokedSources {
public:
    explicit Sources(bool listed) : m_listed(listed) {}
    bool IsListed(const UStringRef<UTF8>& name) const override { return m_listed && Str(name) == "ComputersRevoked.crl"; }
    AutoX509Stack DeploymentSignerCertificates() const override { return CreateX509Stack(); }

private:
    bool m_listed;
};

}  // namespace

class ComputersRevokedTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_pki = new PKI;
        g_pki->directory = ProcessRoot() + "/pki-computers";
        PKI& p = *g_pki;
        p.root = std::make_unique<TestCA>(p.directory, "Root");
        p.signer = std::make_unique<TestCA>(p.directory, "Signer", *p.root, "", "", "0x51");
        p.otherSigner = std::make_unique<TestCA>(p.directory, "OtherSigner", *p.root, "", "", "0x53");
        p.strangerRoot = std::make_unique<TestCA>(p.directory, "StrangerRoot");
        p.stranger = std::make_unique<TestCA>(p.directory, "Stranger", *p.strangerRoot, "", "", "0x54");
        p.computers = std::make_unique<TestCA>(p.directory, "Computers", *p.root, "", "", "0x52");
        p.elsewhere = std::make_unique<TestCA>(p.directory, "Elsewhere", *p.root, "", "", "0x55");
        p.listed = p.computers->Issue("listed", "3001");
        p.unlisted = p.computers->Issue("unlisted", "3002");
        p.sameSerialElsewhere = p.elsewhere->Issue("same-serial", "3001");
    }
    static void TearDownTestSuite()
    {
        X509RevocationStore::The().Clear();
        delete g_pki;
    }
    void SetUp() override
    {
        X509RevocationStore::The().Clear();
        trusted = NewX509_STORE();
        AddToX509_STORE(trusted, LoadCertificate(g_pki->root->CertificatePath()));
        listed = LoadCertificate(g_pki->listed);
        unlisted = LoadCertificate(g_pki->unlisted);
        sameSerialElsewhere = LoadCertificate(g_pki->sameSerialElsewhere);
    }
    void AddCarrier(const TestCA& signer, const std::string& name, const std::string& thisUpdate,
                    std::vector<std::string> lines, std::initializer_list<X509*> candidates = {})
    {
        const AutoX509_CRL carrier = LoadCRL(signer.MakeCRL(name, CRLAt(thisUpdate, {}, true, std::move(lines))));
        X509RevocationStore::The().Add(carrier, Stack(candidates));
    }
    bool Revoked(X509* certificate) { return IsComputerIndirectlyRevoked(certificate, trusted); }

    AutoX509_STORE trusted;
    AutoX509 listed, unlisted, sameSerialElsewhere;
};

TEST_F(ComputersRevokedTest, ListedComputerIsRefusedWhenTheCarrierSignerChainsToTheTrustedStore)
{
    AddCarrier(*g_pki->signer, "carrier.crl", "20250101000000Z",
               {SupportingLine(*g_pki->signer), ListLine("list-a.crl", {"3001"})});
    EXPECT_FALSE(X509RevocationStore::The().IsEmpty());
    EXPECT_TRUE(Revoked(listed));
    EXPECT_FALSE(Revoked(unlisted));
    EXPECT_FALSE(Revoked(sameSerialElsewhere));  // listed under another issuer name
    EXPECT_THROW(X509RevocationStore::The().CheckIndirectRevocation(listed, ComputersRevokedPolicy(trusted)),
                 CertificateIndirectlyRevoked);
    EXPECT_TRUE(IsIndirectlyRevoked(Stack({unlisted, listed}), ComputersRevokedPolicy(trusted), X509RevocationStore::The()));
    EXPECT_FALSE(IsIndirectlyRevoked(Stack({}), ComputersRevokedPolicy(trusted), X509RevocationStore::The()));

    // A store that does not trust the signer's root lets the computer in.
    AutoX509_STORE strangers = NewX509_STORE();
    AddToX509_STORE(strangers, LoadCertificate(g_pki->strangerRoot->CertificatePath()));
    EXPECT_FALSE(IsComputerIndirectlyRevoked(listed, strangers));

    // Once the signer's own certificate is revoked, its lists no longer count.
    const AutoX509 root = LoadCertificate(g_pki->root->CertificatePath());
    X509RevocationStore::The().Add(LoadCRL(g_pki->root->MakeCRL("root.crl", CRLAt("20250101000000Z", {"51"}))),
                                   Stack({root}));
    EXPECT_FALSE(Revoked(listed));
}

TEST_F(ComputersRevokedTest, CarrierWithoutSupportingCertificatesRefusesNobody)
{
    const AutoX509 signer = LoadCertificate(g_pki->signer->CertificatePath());
    AddCarrier(*g_pki->signer, "bare.crl", "20250101000000Z", {ListLine("list-b.crl", {"3001"})}, {signer});
    EXPECT_FALSE(X509RevocationStore::The().IsEmpty());
    EXPECT_FALSE(Revoked(listed));
}

TEST_F(ComputersRevokedTest, RefusedCarrierDoesNotHideAnotherOne)
{
    AddCarrier(*g_pki->stranger, "stranger.crl", "20250101000000Z",
               {SupportingLine(*g_pki->stranger), ListLine("list-c.crl", {"3001"})});
    EXPECT_FALSE(Revoked(listed));
    AddCarrier(*g_pki->otherSigner, "other.crl", "20250101000000Z",
               {SupportingLine(*g_pki->otherSigner), ListLine("list-d.crl", {"3001"})});
    EXPECT_TRUE(Revoked(listed));
}

TEST_F(ComputersRevokedTest, NewerCarrierReplacesTheListsOfTheEarlierOne)
{
    AddCarrier(*g_pki->signer, "v1.crl", "20250101000000Z", {SupportingLine(*g_pki->signer), ListLine("l1.crl", {"3001"})});
    AddCarrier(*g_pki->signer, "v1b.crl", "20250101000000Z", {SupportingLine(*g_pki->signer), ListLine("l1b.crl", {"3002"})});
    EXPECT_TRUE(Revoked(listed));
    EXPECT_FALSE(Revoked(unlisted));
    AddCarrier(*g_pki->signer, "v2.crl", "20250201000000Z", {SupportingLine(*g_pki->signer), ListLine("l2.crl", {"3002"})});
    EXPECT_FALSE(Revoked(listed));
    EXPECT_TRUE(Revoked(unlisted));
}

TEST_F(ComputersRevokedTest, ListWithACriticalExtensionRevokesNothing)
{
    AddCarrier(*g_pki->signer, "critical.crl", "20250101000000Z",
               {SupportingLine(*g_pki->signer),
                ListLine("l-critical.crl", {"3001"}, {"1.3.6.1.4.1.78129.99 = critical, DER:0500"})});
    EXPECT_FALSE(Revoked(listed));
}

TEST_F(ComputersRevokedTest, GatheredActionSiteFileIsAddedWhenListedAndReadable)
{
    ScopedRoot machine;
    const std::string folder = machine.Path() + "/actionsite";
    std::filesystem::create_directories(folder);
    const std::string carrier = g_pki->signer->MakeCRL(
        "gathered.crl", CRLAt("20250101000000Z", {}, true, {SupportingLine(*g_pki->signer), ListLine("lg.crl", {"3001"})}));

    UpdateComputersRevokedCRL(Sources(true), FileLocationFromUTF8(folder));  // no file
    EXPECT_TRUE(X509RevocationStore::The().IsEmpty());
    WriteFile(folder + "/ComputersRevoked.crl", "not a CRL");
    std::vector<std::string> logged;
    const AutoX509_CRL empty = ReadComputersRevokedCRLFile(FileLocationFromUTF8(folder + "/ComputersRevoked.crl"),
                                                           [&](const UStringRef<UTF8>& text) { logged.push_back(Str(text)); });
    EXPECT_EQ(logged, std::vector<std::string>{"Failed to read the ComputersRevoked.crl."});
    UpdateComputersRevokedCRL(Sources(true), FileLocationFromUTF8(folder));
    EXPECT_TRUE(X509RevocationStore::The().IsEmpty());

    std::filesystem::copy_file(carrier, folder + "/ComputersRevoked.crl", std::filesystem::copy_options::overwrite_existing);
    UpdateComputersRevokedCRL(Sources(false), FileLocationFromUTF8(folder));
    EXPECT_TRUE(X509RevocationStore::The().IsEmpty());
    UpdateComputersRevokedCRL(Sources(true), FileLocationFromUTF8(folder));
    EXPECT_TRUE(Revoked(listed));
}

namespace {

class Authorises : public IndirectRevocationPolicy {
public:
    explicit Authorises(bool answer) : m_answer(answer) {}
    bool IndirectRevocationIsAuthorized(X509*, X509_CRL*) const override { return m_answer; }

private:
    bool m_answer;
};

AutoX509_CRL_INFO ListInfo(const std::string& tbs)
{
    const auto* cursor = reinterpret_cast<const unsigned char*>(tbs.data());
    return AutoX509_CRL_INFO(KIV_CRYPTO(d2i_X509_CRL_INFO)(nullptr, &cursor, static_cast<long>(tbs.size())));
}

}  // namespace

TEST_F(ComputersRevokedTest, ListsWrittenIntoACarrierAreIndexedPerIssuer)
{
    const AutoX509_CRL carrier = LoadCRL(g_pki->signer->MakeCRL("written.crl", CRLAt("20250101000000Z")));
    const std::string first = TBSCertList(g_pki->computers->MakeCRL("w1.crl", CRLAt("20250101000000Z", {"3001"})));
    const std::string second = TBSCertList(g_pki->computers->MakeCRL("w2.crl", CRLAt("20250101000000Z", {"3002"})));
    const std::string other = TBSCertList(g_pki->elsewhere->MakeCRL("w3.crl", CRLAt("20250101000000Z", {"3001"})));
    for (const std::string* tbs : {&first, &other, &second}) AddKIVIndirectRevocationExtension(carrier, ListInfo(*tbs));
    Sign(carrier, ReadSecurePrivateKey(FileLocationFromUTF8(g_pki->signer->KeyPath()), false), KIV_CRYPTO(EVP_sha256)());

    IndirectRevocationIndex index;
    index.AddIndirectRevocations(carrier);
    EXPECT_EQ(index.Size(), 3u);
    EXPECT_TRUE(index.IsIndirectlyRevoked(listed, Authorises(true)));
    EXPECT_TRUE(index.IsIndirectlyRevoked(unlisted, Authorises(true)));
    EXPECT_TRUE(index.IsIndirectlyRevoked(sameSerialElsewhere, Authorises(true)));
    EXPECT_FALSE(index.IsIndirectlyRevoked(listed, Authorises(false)));
    int position = 0;
    EXPECT_TRUE(GetFirstKIVIndirectRevocation(carrier, position));
    EXPECT_GE(position, 0);
    EXPECT_THROW(GetNextKIVIndirectRevocation(nullptr, position), GetKIVIndirectRevocationFailed);

    index.RemoveIndirectRevocations(carrier);
    EXPECT_EQ(index.Size(), 0u);
    DeleteKIVIndirectRevocationExtensions(carrier);
    index.AddIndirectRevocations(carrier);
    EXPECT_EQ(index.Size(), 0u);
}
