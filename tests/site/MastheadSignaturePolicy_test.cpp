/*
 * Checks whom MastheadSignaturePolicy accepts as the signer of a masthead, depending on the site
 * types the caller allows and on the gather URL in the headers. The fixture has the development
 * script make a signed masthead, and Read runs it through ReadMasthead and turns the outcome into
 * a text. The policy looks at the same headers object that this call fills, so the two must be
 * given the same one.
 */
#include "site/MastheadSignaturePolicy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "SiteTestSupport.h"
#include "crypto/NoAuthorizedSignature.h"
#include "crypto/OpenSSLInitialization.h"
#include "site/MastheadReading.h"

using namespace sitetest;

namespace {

std::string Source(const std::string& path)
{
    const char* source = std::getenv("KIV_SOURCE_DIR");
    return std::string(source ? source : ".") + "/" + path;
}

class MastheadSignaturePolicyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitializeOpenSSL(false); }

    // The development masthead; its headers may name another gather URL than the owner's certificate.
    std::string Masthead(const std::string& gatherURL = "")
    {
        // The variable is set just when a URL is given; otherwise the script's own choice applies.
        const std::string command = (gatherURL.empty() ? std::string() : "MASTHEAD_GATHER_URL='" + gatherURL + "' ") +
                                    "'" + Source("tools/pki/make-dev-masthead.sh") + "' '" + dir / "masthead" +
                                    "' 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return ReadBytes(dir / "masthead");
    }

    // The text of the failure, or "accepted"; the type of the accepted masthead.
    std::string Read(const std::string& bytes, MastheadTypeSet types, MastheadType* type = nullptr)
    {
        GuardReceiverBase guard;
        MastheadHeaderSetMaker maker(guard);
        MastheadPartLocator locator;
        MastheadPartSet parts;
        SignatureSet signatures;
        MastheadSignaturePolicy policy;
        // A refusal by the policy becomes the returned text. Other exceptions, such as one for a
        // broken signature, pass through and fail the test, so they cannot be taken for a refusal.
        // The type is written on acceptance alone.
        try {
            ReadMasthead(bytes, maker(headers, 2), locator(parts), signatures, policy(headers, types));
        } catch (const NoAuthorizedSignature& e) {
            return e.what();
        }
        if (type)
            *type = GetMastheadType(signatures);
        return "accepted";
    }

    TempDir dir;
    MastheadHeaderSet headers;
};

}  // namespace

TEST_F(MastheadSignaturePolicyTest, DeploymentMastheadOfTheDevelopmentPKI)
{
    const std::string masthead = Masthead();
    // Starts as no type, so the check below passes just when Read has really written one.
    MastheadType type = noMastheadType;
    EXPECT_EQ(Read(masthead, MastheadTypeSet().Add(actionSiteMasthead), &type), "accepted");
    EXPECT_EQ(type, actionSiteMasthead);
    // The signer needs to fit one of the allowed types, not both.
    EXPECT_EQ(Read(masthead, MastheadTypeSet().Add(trennavarSiteMasthead).Add(actionSiteMasthead)), "accepted");
}

TEST_F(MastheadSignaturePolicyTest, RefusedSigners)
{
    const std::string masthead = Masthead();
    // Only other types accepted: the action-site registrar does not qualify.
    EXPECT_EQ(Read(masthead, MastheadTypeSet().Add(trennavarSiteMasthead).Add(consumerSiteMasthead)),
              "NoAuthorizedSignature (UnacceptableMastheadType)");
    // An owner whose server is not the gather URL's host.
    EXPECT_EQ(Read(Masthead("http://other.example.test:52311/cgi-bin/kivgather.exe/actionsite"),
                   MastheadTypeSet().Add(actionSiteMasthead)),
              "NoAuthorizedSignature (UnacceptableMastheadType)");
}
