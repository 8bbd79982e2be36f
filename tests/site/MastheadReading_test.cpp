/*
 * Reads signed mastheads from end to end and checks the headers, the located parts and the
 * operator list inside them. The fixture makes its input with the development script or with the
 * openssl command, then passes it to ReadMasthead under a policy that trusts the development root.
 * Headers and parts land in fixture members. The parts are offsets into the message, so a test has
 * to keep the bytes it read in order to look at them. The last test needs no message and loads
 * operator records straight from text.
 */
#include "site/MastheadReading.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "SiteTestSupport.h"
#include "crypto/MultipartSigned.h"
#include "crypto/NoAuthorizedSignature.h"
#include "crypto/OpenSSLInitialization.h"
#include "crypto/X509Files.h"
#include "site/MastheadOperatorSet.h"
#include "site/SiteText.h"

using namespace sitetest;

namespace {

std::string Source(const std::string& path)
{
    // Without the variable the paths are relative to the working directory, so the tests must then
    // run from the top of the source tree.
    const char* source = std::getenv("KIV_SOURCE_DIR");
    return std::string(source ? source : ".") + "/" + path;
}

std::string Str(const UStringRef<UTF8>& t) { return std::string(reinterpret_cast<const char*>(t.begin()), t.SizeInUnits()); }

// Leaves verification in place but adds no demands on the signer: the signature must lead to the
// development root, and CheckAuthorization accepts whoever made it. The tests here can thus use
// mastheads that a policy for sites might turn down.
class TrustRootPolicy : public PKCS7SignaturePolicy {
public:
    TrustRootPolicy()
    {
        AutoX509 root = ReadX509File(Loc(Source("tools/pki/dev/root.cert.pem")));
        AddTrustedCertificate(root.Get());
    }
    void CheckAuthorization(const PKCS7SignaturePolicyParameter&) const override {}
};

class MastheadReadingTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the fixture, because the policy and the reading need
    // OpenSSL.
    static void SetUpTestSuite() { InitializeOpenSSL(false); }

    // A masthead made by the development script, with extra header lines.
    std::string Masthead(const std::string& extraHeaders = "")
    {
        // The extra lines stand between single quotes in a shell command, so they must not contain
        // a single quote. The slash binds tighter than the plus, so the directory and the file
        // name are joined first. A failing script is reported, but the test goes on to read the
        // file.
        const std::string command = "MASTHEAD_EXTRA_HEADERS='" + extraHeaders + "' '" +
                                    Source("tools/pki/make-dev-masthead.sh") + "' '" + dir / "masthead" +
                                    "' 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return ReadBytes(dir / "masthead");
    }

    // "openssl smime -sign" by the site owner over any content.
    std::string SignedByOwner(const std::string& content)
    {
        WriteBytes(dir / "content", content);
        const std::string pki = Source("tools/pki/dev/");
        // Without further options smime writes a multipart/signed message with the content in the
        // clear. The -certfile option adds the chain's certificates, so that the verifier can get
        // from the owner's certificate to the root.
        const std::string command = "openssl smime -sign -md sha256 -in '" + dir / "content" + "' -signer '" + pki +
                                    "owner.cert.pem' -inkey '" + pki + "owner.key.pem' -certfile '" + pki +
                                    "chain.pem' -out '" + dir / "signed" + "' 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return ReadBytes(dir / "signed");
    }

    void Read(const std::string& bytes)
    {
        // The maker and the locator live for this call alone; what they find stays in headers and
        // parts. A second Read in the same test writes to the same members.
        MastheadHeaderSetMaker maker(guard);
        MastheadPartLocator locator;
        SignatureSet signatures;
        ReadMasthead(bytes, maker(headers, 2), locator(parts), signatures, TrustRootPolicy());
    }

    static std::string Part(const std::string& bytes, Range<uint32_t> range)
    {
        // The range is half-open, while substr wants a length, hence the subtraction.
        return bytes.substr(range.begin, range.end - range.begin);
    }

    TempDir dir;
    GuardReceiverBase guard;
    MastheadHeaderSet headers;
    MastheadPartSet parts;
};

}  // namespace

TEST_F(MastheadReadingTest, SignedMastheadLoadsWithItsPartsAndOperators)
{
    const std::string masthead = Masthead();
    Read(masthead);
    EXPECT_EQ(Str(MastheadHeaderSet::Text(headers.siteName)), "actionsite");
    EXPECT_EQ(Str(MastheadHeaderSet::Text(headers.gatherURL)),
              "http://relay.example.test:52311/cgi-bin/kivgather.exe/actionsite");
    EXPECT_EQ(headers.uniqueSiteID, 4711u);
    EXPECT_EQ(headers.versionComparison, VersionComparison::expected);

    EXPECT_EQ(Part(masthead, parts.description).find("Development deployment of"), 0u);
    // A part that the message does not have shows as a range of length 0.
    EXPECT_EQ(parts.icon.Length(), 0u);
    EXPECT_EQ(parts.encryptionCertificate.Length(), 0u);
    const std::string operators = Part(masthead, parts.operatorList);
    MastheadOperatorSet set;
    // The true asks for the percent escapes in the records to be decoded.
    ASSERT_TRUE(set.LoadMastheadOperatorSet(Utf8Ref(operators), true));
    ASSERT_EQ(set.Count(), 1u);
    EXPECT_EQ(Str(set.Operator(0).commonName.Ref()), "operator1");
    EXPECT_TRUE(set.Operator(0).actionsEnabled);
}

TEST_F(MastheadReadingTest, RefusedMastheads)
{
    std::string changed = Masthead();
    // The name has 27 characters, and a colon and a blank follow, so the digit is at offset 29.
    // Changing this one byte of the signed content breaks its digest. The assertion keeps npos
    // from being used as an index.
    const size_t at = changed.find("x-cadrel-site-serial-number: 1");
    ASSERT_NE(at, std::string::npos);
    changed[at + 29] = '2';
    EXPECT_THROW(Read(changed), NoVerifiedSignature);

    // These two are properly signed, so the refusal comes from the content type: one is no
    // multipart at all, and the other is multipart/related with a foreign type parameter.
    EXPECT_THROW(Read(SignedByOwner("Content-Type: text/plain\r\n\r\nnot a masthead\r\n")), NotAMasthead);
    EXPECT_THROW(Read(SignedByOwner("Content-Type: multipart/related; type=\"text/other\"; boundary=b\r\n\r\n"
                                    "--b\r\n\r\nx\r\n--b--\r\n")),
                 NotAMasthead);
    // The reverse case: the type is that of a masthead, but there is no signed layer around it.
    EXPECT_THROW(Read("Content-Type: multipart/related; type=\"Application/x-Cadrel-Site-Masthead\"; boundary=b\r\n"
                      "\r\n--b\r\n\r\nx\r\n--b--\r\n"),
                 NotASignedMessage);
}

TEST_F(MastheadReadingTest, WrappedContentAndPartRules)
{
    // The signed content wrapped in a second signed layer: the inner fields count, the inner signature is
    // not checked.
    Read(SignedByOwner(Masthead("x-kiv-require-tls12: 1")));
    EXPECT_EQ(headers.requireTLS12, 1u);
    EXPECT_EQ(Str(MastheadHeaderSet::Text(headers.siteName)), "actionsite");

    // Rules on parts in one message. The part without an id becomes the description, and the later
    // part with <Operator-List> replaces it. The operator list comes from the last part, which is
    // multipart/signed and has its id without angle brackets; its range covers the inner content
    // and not the inner headers. Its signature is just an "x", so reading the outer masthead does
    // not check it. ENCRYPTION-CERTIFICATE shows that ids match in any case.
    const std::string content =
        "Content-Type: multipart/related; type=\"application/x-cadrel-site-masthead\"; boundary=\"p\"\r\n"
        "x-cadrel-site-name: lower\r\n\r\n"
        "--p\r\nContent-Type: image/x-bmp\r\nContent-ID: icon\r\n\r\nQk0=\r\n"
        "--p\r\n\r\nfirst description\r\n"
        "--p\r\nContent-ID: <Operator-List>\r\n\r\nsecond description\r\n"
        "--p\r\nContent-ID: ENCRYPTION-CERTIFICATE\r\n\r\ncertificate\r\n"
        "--p\r\nContent-Type: multipart/signed; boundary=\"s\"\r\nContent-ID: Operator-List\r\n\r\n"
        "--s\r\n\r\nversion=2\r\n--s\r\nContent-Type: application/pkcs7-signature\r\n\r\nx\r\n--s--\r\n"
        "--p--\r\n";
    const std::string masthead = SignedByOwner(content);
    Read(masthead);
    EXPECT_EQ(Str(MastheadHeaderSet::Text(headers.siteName)), "lower");
    // Comparing the beginnings leaves open whether a range takes in the line ending after the
    // text.
    EXPECT_EQ(Part(masthead, parts.icon).substr(0, 4), "Qk0=");
    EXPECT_EQ(Part(masthead, parts.description).substr(0, 18), "second description");
    EXPECT_EQ(Part(masthead, parts.encryptionCertificate).substr(0, 11), "certificate");
    EXPECT_EQ(Part(masthead, parts.operatorList).substr(0, 9), "version=2");
}

TEST(MastheadOperatorSet, Records)
{
    MastheadOperatorSet set;
    // The first line must be exactly version=2 apart from case: another number, a trailing blank
    // or empty text makes the load return false.
    EXPECT_FALSE(set.LoadMastheadOperatorSet(U8("version=3\n:seq=1:cn=a:type=t:dbname=a:actions=Enable:\n"), true));
    EXPECT_FALSE(set.LoadMastheadOperatorSet(U8("version=2 \n:seq=1:cn=a:type=t:dbname=a:actions=Enable:\n"), true));
    EXPECT_FALSE(set.LoadMastheadOperatorSet(U8(""), true));
    // The addresses are compared, because a search without a match returns a reference to this one
    // shared operator and not a null or an exception.
    EXPECT_EQ(&set.FindOperator(U8("x")), &MastheadOperator::AnyAdminOperator);
    EXPECT_EQ(Str(set.FindOperator(7).type.Ref()), "Administrator");

    // Four of the seven records before the last one's missing line end and the last one itself
    // decide the count: 3, 5, 6 and 7 stay. Dropped are sequence 0, the record with an empty
    // dbname, and number 8, whose line has no end. The colon separates fields, so a colon within a
    // name is written %3A.
    const auto text = U8("VERSION=2\r\n"
                         ":seq=3:cn=Jo%3ASmith:type=Master:dbname=jsmith:actions=Enable:dbis=false:\r\n"
                         ":seq=0:cn=zero:type=t:dbname=zero:actions=Enable:\r\n"
                         ":seq=4:cn=nodb:type=t:dbname=:actions=Enable:\r\n"
                         ":seq=5:cn=dup:type=Op:dbname=d1:actions=No:\n"
                         ":seq=6:cn=DUP:type=op:dbname=d2:actions=No:\n"
                         ":seq=7:cn=dup:type=Op:dbname=d3:actions=No:dbis=TRUE:\n"
                         ":seq=8:cn=last:type=t:dbname=last:actions=Enable:");
    ASSERT_TRUE(set.LoadMastheadOperatorSet(text, true));
    ASSERT_EQ(set.Count(), 4u);
    EXPECT_EQ(set.Operator(0).sequence, 3u);
    EXPECT_EQ(Str(set.Operator(0).commonName.Ref()), "Jo:Smith");
    EXPECT_TRUE(set.Operator(0).actionsEnabled);
    // Records 5 and 6 have the same name and type apart from case, so neither is unique. Record 7
    // has them too, but its dbis is true, and it stays unique.
    EXPECT_FALSE(set.Operator(1).unique);
    EXPECT_FALSE(set.Operator(2).unique);
    EXPECT_TRUE(set.Operator(3).unique);
    EXPECT_TRUE(set.Operator(3).dbis);
    EXPECT_THROW(set.Operator(4), BadOperatorIndex);
    // The text search goes by dbname and ignores case, as do ContainsOperator and RemoveOperator.
    EXPECT_EQ(set.FindOperator(U8("D2")).sequence, 6u);
    EXPECT_TRUE(set.ContainsOperator(U8("JSMITH")));
    set.RemoveOperator(U8("jsmith"));
    EXPECT_FALSE(set.ContainsOperator(U8("jsmith")));

    // Loading again replaces the earlier records, so the removed operator is back at index 0. With
    // false its name keeps the escape.
    ASSERT_TRUE(set.LoadMastheadOperatorSet(text, false));
    EXPECT_EQ(Str(set.Operator(0).commonName.Ref()), "Jo%3ASmith");
}
