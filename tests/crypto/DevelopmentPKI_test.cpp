#include "CryptoTestSupport.h"
#include "X509TestPKI.h"

#include "crypto/AutoBIO.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/X509Files.h"
#include "crypto/X509Store.h"
#include "crypto/X509VerifyError.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// The hierarchy that tools/pki/make-dev-pki.sh makes, checked in the committed files and in a fresh run.
class DevelopmentPKITest : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite() { StartOpenSSLForTests(); }
    void SetUp() override
    {
        // The script runs for the regenerated cases only, once per process.
        if (GetParam() && !s_fresh) {
            s_fresh = std::make_unique<TemporaryDirectory>();
            const std::string script = DevPKIDirectory() + "/../make-dev-pki.sh";
            s_made = std::system((script + " " + s_fresh->Path() + " >/dev/null").c_str()) == 0;
        }
        if (!GetParam())
            s_made = true;
    }
    // The regenerated keys go with the suite, and at the latest when the process exits.
    static void TearDownTestSuite() { s_fresh.reset(); }
    void TearDown() override { KIV_CRYPTO(ERR_clear_error)(); }

    std::string Directory() const { return GetParam() ? s_fresh->Path() : DevPKIDirectory(); }
    AutoX509 Certificate(const std::string& name) const
    {
        return ReadX509File(FileLocation((Directory() + "/" + name + ".cert.pem").c_str()));
    }
    AutoEVP_PKEY Key(const std::string& name) const
    {
        return ReadSecurePrivateKey(FileLocation((Directory() + "/" + name + ".key.pem").c_str()), true);
    }
    std::string Attribute(X509* certificate, const std::string& head) const
    {
        X509_NAME* subject = KIV_CRYPTO(X509_get_subject_name)(certificate);
        for (int i = -1; (i = KIV_CRYPTO(X509_NAME_get_index_by_NID)(subject, NID_name, i)) >= 0;) {
            const std::string value =
                MakeString(AsConstData(KIV_CRYPTO(X509_NAME_ENTRY_get_data)(KIV_CRYPTO(X509_NAME_get_entry)(subject, i))));
            if (value.rfind(head, 0) == 0)
                return value.substr(head.size());
        }
        return "<none>";
    }

    static std::unique_ptr<TemporaryDirectory> s_fresh;
    static bool s_made;
};

std::unique_ptr<TemporaryDirectory> DevelopmentPKITest::s_fresh;
bool DevelopmentPKITest::s_made = false;

TEST_P(DevelopmentPKITest, TheHierarchyVerifiesFromTheRoot)
{
    ASSERT_TRUE(s_made);
    AutoX509 root = Certificate("root");
    AutoX509_STORE trusted = NewX509_STORE();
    AddToX509_STORE(trusted, root);
    AutoX509Stack intermediates = ReadMultipleX509FromFile(FileLocation((Directory() + "/chain.pem").c_str()));
    ASSERT_EQ(X509Count(intermediates), 3);

    for (const char* name : {"operator", "serversigning", "relay", "client", "revoked"}) {
        SCOPED_TRACE(name);
        AutoX509 leaf = Certificate(name);
        AutoX509Stack chain = BuildVerifiedChain(trusted, leaf, intermediates, X509_PURPOSE_ANY);
        EXPECT_EQ(X509Count(chain), 4);
        EXPECT_EQ(KIV_CRYPTO(X509_cmp)(X509At(chain, 3), root), 0);
        EXPECT_TRUE(CertificateMatchesPrivateKey(leaf, Key(name)));
    }
    EXPECT_THROW(BuildVerifiedChain(trusted, Certificate("expired"), intermediates, X509_PURPOSE_ANY),
                 X509VerifyError<10>);
    EXPECT_THROW(BuildVerifiedChain(trusted, Certificate("notyetvalid"), intermediates, X509_PURPOSE_ANY),
                 X509VerifyError<9>);

    EXPECT_EQ(KIV_CRYPTO(EVP_PKEY_bits)(Key("root")), 4096);
    EXPECT_EQ(KIV_CRYPTO(EVP_PKEY_bits)(Key("owner")), 2048);
}

TEST_P(DevelopmentPKITest, SubjectsCarryTheSiteAttributes)
{
    ASSERT_TRUE(s_made);
    AutoX509 owner = Certificate("owner");
    EXPECT_EQ(Attribute(owner, "GatherURL:"), "http://relay.example.test:52311/cgi-bin/kivgather.exe/actionsite");
    EXPECT_EQ(Attribute(owner, "Sitename:"), "actionsite");
    EXPECT_EQ(Attribute(owner, "Hash:"), "sha256");
    AutoX509 operatorCertificate = Certificate("operator");
    EXPECT_EQ(Attribute(operatorCertificate, "Type:"), "Administrator");
    EXPECT_EQ(Attribute(operatorCertificate, "CustomActions:"), "Enable");
    EXPECT_EQ(Attribute(operatorCertificate, "CustomRetrievedProperties:"), "Enable");
    AutoX509 serverSigning = Certificate("serversigning");
    EXPECT_EQ(MakeString(FirstCommonName(serverSigning)), "ServerSigningCertificate");
    EXPECT_EQ(Attribute(serverSigning, "Server:"), "relay.example.test");
}

TEST_P(DevelopmentPKITest, TheCRLRevokesTheRevokedLeafOnly)
{
    ASSERT_TRUE(s_made);
    const std::string pem = ReadTextFile(Directory() + "/owner.crl.pem");
    AutoBIO bio = NewBIO(ConstData(pem.data(), pem.size()));
    AutoX509_CRL crl(KIV_CRYPTO(PEM_read_bio_X509_CRL)(bio, nullptr, nullptr, nullptr));
    ASSERT_TRUE(crl);
    AutoX509Stack candidates = ReadMultipleX509FromFile(FileLocation((Directory() + "/chain.pem").c_str()));
    EXPECT_EQ(KIV_CRYPTO(X509_cmp)(FindIssuingCertificate(crl, candidates), Certificate("owner")), 0);
    EXPECT_TRUE(RevokesSerialNumber(crl, KIV_CRYPTO(X509_get_serialNumber)(Certificate("revoked"))));
    EXPECT_FALSE(RevokesSerialNumber(crl, KIV_CRYPTO(X509_get_serialNumber)(Certificate("client"))));
}

INSTANTIATE_TEST_SUITE_P(CommittedAndRegenerated, DevelopmentPKITest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Regenerated" : "Committed";
                         });

} // namespace
