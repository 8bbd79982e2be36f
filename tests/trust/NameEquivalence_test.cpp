#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "crypto/CryptoFunctions.h"
#include "crypto/X509ChainHooks.h"
#include "crypto/X509Store.h"
#include "crypto/X509VerifyError.h"
#include "RevocationTestPKI.h"
#include "SecretsTestSupport.h"
#include "trust/NameEquivalence.h"

using namespace secretstest;

namespace {

struct Entry {
    const char* field;
    int type;
    std::string value;
    int set = -1;  // -1: a new RDN
};

class Name {
public:
    explicit Name(const std::vector<Entry>& entries) : m_name(KIV_CRYPTO(X509_NAME_new)())
    {
        for (const Entry& e : entries) {
            KIV_CRYPTO(X509_NAME_add_entry_by_txt)(m_name, e.field, e.type,
                                                   reinterpret_cast<const unsigned char*>(e.value.data()),
                                                   static_cast<int>(e.value.size()), -1, e.set == -1 ? 0 : -1);
        }
    }
    ~Name() { KIV_CRYPTO(X509_NAME_free)(m_name); }
    X509_NAME* Get() const { return m_name; }

private:
    X509_NAME* m_name;
};

constexpr int P = V_ASN1_PRINTABLESTRING;
constexpr int U = V_ASN1_UTF8STRING;
constexpr int I = V_ASN1_IA5STRING;

}  // namespace

class NameEquivalenceTest : public ::testing::Test {
protected:
    void SetUp() override { ProcessRoot(); }
};

TEST_F(NameEquivalenceTest, ComparesEntriesAsTheSystemDoes)
{
    struct Case {
        const char* what;
        std::vector<Entry> a, b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"printable case", {{"O", P, "Tavrix"}, {"CN", P, "Hello World"}}, {{"O", P, "TAVRIX"}, {"CN", P, "hello world"}}, true},
        {"printable spaces", {{"CN", P, "  Hello    World "}}, {{"CN", P, "Hello World"}}, true},
        {"printable inner space kept", {{"CN", P, "HelloWorld"}}, {{"CN", P, "Hello World"}}, false},
        {"utf8 case", {{"CN", U, "Hello"}}, {{"CN", U, "hello"}}, false},
        {"string types", {{"CN", U, "Hello"}}, {{"CN", P, "Hello"}}, false},
        {"email case", {{"emailAddress", I, "Ops@Example.Test"}}, {{"emailAddress", I, "ops@example.test"}}, true},
        {"other ia5 case", {{"DC", I, "Example"}}, {{"DC", I, "example"}}, false},
        {"skipped entries",
         {{"CN", P, "Owner"}, {"OU", P, "CustomRetrievedProperties:abc"}, {"OU", P, "Custom"}},
         {{"CN", P, "owner"}},
         true},
        // A skipped entry between others still moves the RDN numbers of the entries after it.
        {"skipped in the middle", {{"O", P, "A"}, {"OU", P, "CustomRetrievedProperties:x"}, {"CN", P, "B"}},
         {{"O", P, "A"}, {"CN", P, "B"}}, false},
        {"empty printable skipped", {{"CN", P, "Owner"}, {"OU", P, ""}}, {{"CN", P, "Owner"}}, true},
        {"not a prefix", {{"CN", P, "Owner"}, {"OU", P, "CustomX"}}, {{"CN", P, "Owner"}}, false},
        {"skip only printable", {{"CN", P, "Owner"}, {"OU", U, "CustomRetrievedProperties:abc"}}, {{"CN", P, "Owner"}}, false},
        {"attribute types", {{"CN", P, "Same"}}, {{"OU", P, "Same"}}, false},
        {"empty names", {}, {}, true},
        {"one empty", {}, {{"CN", P, "A"}, {"O", P, "B"}}, false},
    };
    for (const Case& c : cases) {
        const Name a(c.a), b(c.b);
        EXPECT_EQ(KIV_x509_name_cmp_internal(a.Get(), b.Get()) == 0, c.equal) << c.what;
        EXPECT_EQ(KIV_x509_name_cmp(b.Get(), a.Get()) == 0, c.equal) << c.what;
    }
    const Name empty({}), two({{"CN", P, "A"}, {"O", P, "B"}});
    EXPECT_EQ(KIV_x509_name_cmp_internal(empty.Get(), two.Get()), -2);
}

namespace {

struct EquivalencePKI {
    std::unique_ptr<TestCA> root, first, second, other;
    std::string leaf;
    std::string pairPEM;
};

}  // namespace

class EquivalentChainTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::string directory = ProcessRoot() + "/pki-names";
        pki = new EquivalencePKI;
        pki->root = std::make_unique<TestCA>(directory, "Root");
        // Two issues of one owner certificate: same key, issuer and serial, other subject.
        pki->first = std::make_unique<TestCA>(directory, "OwnerFirst", *pki->root, "/CN=Site Owner/OU=first issue", "", "0x5");
        pki->second = std::make_unique<TestCA>(directory, "OwnerSecond", *pki->root, "/CN=Site Owner renamed/OU=second",
                                               pki->first->KeyPath(), "0x5");
        pki->other = std::make_unique<TestCA>(directory, "Other", *pki->root);
        pki->leaf = pki->second->Issue("signer", "2001");
        pki->pairPEM = ReadFile(pki->first->CertificatePath()) + ReadFile(pki->second->CertificatePath());
    }
    static void TearDownTestSuite()
    {
        InstallEquivalentSubjectPairs("");
        SetX509ChainHooks(X509ChainHooks{});
        delete pki;
    }
    static EquivalencePKI* pki;
};

EquivalencePKI* EquivalentChainTest::pki = nullptr;

TEST_F(EquivalentChainTest, InjectedPairLetsAChainVerifyThatPlainOpenSSLRefuses)
{
    int status = 0;
    const std::string trusted = ProcessRoot() + "/pki-names/trusted.pem";
    WriteFile(trusted, ReadFile(pki->root->CertificatePath()) + ReadFile(pki->first->CertificatePath()));
    secretstest::Run("openssl verify -CAfile '" + trusted + "' '" + pki->leaf + "' 2>&1", &status);
    EXPECT_NE(status, 0);

    const AutoX509 root = LoadCertificate(pki->root->CertificatePath());
    const AutoX509 first = LoadCertificate(pki->first->CertificatePath());
    const AutoX509 second = LoadCertificate(pki->second->CertificatePath());
    const AutoX509 other = LoadCertificate(pki->other->CertificatePath());
    const AutoX509 leaf = LoadCertificate(pki->leaf);
    const auto makeStore = [&] {
        AutoX509_STORE store = NewX509_STORE();
        AddToX509_STORE(store, root);
        AddToX509_STORE(store, first);
        return store;
    };

    InstallEquivalentSubjectPairs("");
    SetX509ChainHooks(X509ChainHooks{});
    EXPECT_THROW(BuildVerifiedChain(makeStore(), leaf, nullptr, X509_PURPOSE_ANY), X509VerifyGenericError);
    InstallNameEquivalenceHooks();
    EXPECT_THROW(BuildVerifiedChain(makeStore(), leaf, nullptr, X509_PURPOSE_ANY), X509VerifyGenericError);

    InstallEquivalentSubjectPairs(pki->pairPEM);
    X509_NAME* firstName = KIV_CRYPTO(X509_get_subject_name)(first);
    X509_NAME* secondName = KIV_CRYPTO(X509_get_subject_name)(second);
    EXPECT_EQ(KIV_x509_name_cmp(firstName, secondName), 0);
    EXPECT_NE(KIV_x509_name_cmp_internal(firstName, secondName), 0);
    EXPECT_NE(KIV_x509_name_cmp(firstName, KIV_CRYPTO(X509_get_subject_name)(other)), 0);

    const std::string before = Hex(CertificateDER(pki->leaf));
    const AutoX509Stack chain = BuildVerifiedChain(makeStore(), leaf, nullptr, X509_PURPOSE_ANY);
    ASSERT_EQ(X509Count(chain), 3);
    EXPECT_EQ(KIV_CRYPTO(X509_cmp)(X509At(chain, 1), first), 0);
    EXPECT_EQ(KIV_check_issued(nullptr, leaf, first), 1);
    EXPECT_EQ(KIV_check_issued(nullptr, leaf, other), 0);
    // The certificate checked is never changed.
    unsigned char* der = nullptr;
    const int length = KIV_CRYPTO(i2d_X509)(leaf, &der);
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(der), static_cast<size_t>(length))), before);
    KIV_CRYPTO(CRYPTO_free)(der, OPENSSL_FILE, OPENSSL_LINE);
}

TEST_F(EquivalentChainTest, AuthorityKeyIdentifierNamingTheIssuersIssuerByAnEquivalentName)
{
    const std::string directory = ProcessRoot() + "/pki-akid";
    const TestCA registrarFirst(directory, "RegistrarFirst", "/CN=Registrar/OU=first issue");
    const TestCA registrarSecond(directory, "RegistrarSecond", "/CN=Registrar renamed/OU=second issue");
    const TestCA owner(directory, "Owner", registrarFirst, "/CN=Owner", "", "0x60");
    // The same owner under the other registrar name signs: the identifier names that registrar and serial 0x60.
    const TestCA ownerSecond(directory, "OwnerSecond", registrarSecond, "/CN=Owner", owner.KeyPath(), "0x60");
    const TestCA ownerOtherSerial(directory, "OwnerOtherSerial", registrarFirst, "/CN=Owner", owner.KeyPath(), "0x61");
    const std::string signed_ = ownerSecond.Issue(
        "akid-signer", "4001",
        "basicConstraints=critical,CA:FALSE\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid,issuer:always\n");

    const AutoX509 certificate = LoadCertificate(signed_);
    const AutoX509 issuer = LoadCertificate(owner.CertificatePath());
    const AutoX509 otherSerial = LoadCertificate(ownerOtherSerial.CertificatePath());
    EXPECT_EQ(KIV_CRYPTO(X509_check_issued)(issuer, certificate), X509_V_ERR_AKID_ISSUER_SERIAL_MISMATCH);

    InstallEquivalentSubjectPairs("");
    EXPECT_EQ(KIV_check_issued(nullptr, certificate, issuer), 0);
    InstallEquivalentSubjectPairs(ReadFile(registrarFirst.CertificatePath()) + ReadFile(registrarSecond.CertificatePath()));
    EXPECT_EQ(KIV_check_issued(nullptr, certificate, issuer), 1);
    EXPECT_EQ(KIV_check_issued(nullptr, certificate, otherSerial), 0);

    // A context that asks for issuer-check reports hands the refusal to its verify callback, naming the
    // certificate passed in; one that does not ask answers 0 without calling it.
    static int calls;
    static int error;
    static X509* current;
    const auto callback = [](int ok, X509_STORE_CTX* context) {
        ++calls;
        error = KIV_CRYPTO(X509_STORE_CTX_get_error)(context);
        current = KIV_CRYPTO(X509_STORE_CTX_get_current_cert)(context);
        return ok == 0 ? 7 : 0;
    };
    const AutoX509_STORE store = NewX509_STORE();
    for (const bool reports : {false, true}) {
        SCOPED_TRACE(reports);
        calls = 0, error = 0, current = nullptr;
        const AutoX509_STORE_CTX context(store, certificate, nullptr);
        KIV_CRYPTO(X509_STORE_CTX_set_verify_cb)(context, callback);
        if (reports) KIV_CRYPTO(X509_STORE_CTX_set_flags)(context, cVerifyFlagIssuerCheckReports);
        EXPECT_EQ(KIV_check_issued(context, certificate, otherSerial), reports ? 7 : 0);
        EXPECT_EQ(calls, reports ? 1 : 0);
        if (reports) {
            EXPECT_EQ(error, X509_V_ERR_AKID_ISSUER_SERIAL_MISMATCH);
            EXPECT_EQ(current, certificate.Get());
        }
        EXPECT_EQ(KIV_check_issued(context, certificate, issuer), 1);
        EXPECT_EQ(calls, reports ? 1 : 0);
    }
}
