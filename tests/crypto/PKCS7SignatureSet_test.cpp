// Signature verification and authorisation of detached signatures made at test time from the development
// PKI: by the openssl command, and by the system's own signing primitives where a signature needs the
// intended-site attribute.

#include "crypto/PKCS7SignatureSet.h"

#include "crypto/ASN1Values.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/EVPInitializer.h"
#include "crypto/HashAlgorithmNames.h"
#include "crypto/IntendedSite.h"
#include "crypto/NoAuthorizedSignature.h"
#include "crypto/SignatureTrustHooks.h"
#include "crypto/X509Attribute.h"
#include "crypto/X509VerifyError.h"

#include "CryptoTestSupport.h"
#include "PKCS7TestFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace PKCS7Fixtures;

// Signs content with test certificates, digests content into a HashSet and has a signature set
// judge the signatures in two steps. VerifySigners tests signatures against the digests;
// AuthorizeSigners then puts the verified signers before a policy, and ThrowAuthorizationError
// reports the outcome with the last stored reason. The fixture's Check keeps that order and turns
// the outcome into a string for comparison. The trust hooks are global and are reset after each
// test. NotThisSigner is thrown by the test policy and by a hook, and the expected texts contain
// its bare name.
class NotThisSigner : public DebuggableException {};

namespace {

std::string Text(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

// Borrows the bytes of text, so the view must not outlive it. Where a char pointer is passed, the
// temporary string lives to the end of the full expression, so the view may be used only within
// that one call.
UStringRef<UTF8> U8View(const std::string& text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(bytes, bytes + text.size());
}

// Trusts the root; refuses signers whose common name is listed; optionally checks the intended site.
class TestPolicy : public PKCS7SignaturePolicy {
public:
    // Only the root is trusted from the start. The certificates between signer and root have to
    // come with the signature.
    TestPolicy() { AddTrustedCertificate(LoadCertificate("root")); }

    void CheckIntent(PKCS7_SIGNER_INFO* signerInfo) const override
    {
        // An empty site turns the check off. Otherwise a refusal is an exception leaving this
        // method, and siteRequired decides whether a missing attribute is one.
        if (!site.empty())
            CheckKIVIntendedSite(signerInfo, U8View(site), siteRequired);
    }
    void CheckAuthorization(const PKCS7SignaturePolicyParameter& parameter) const override
    {
        // Counted before the name is compared, so a refused signer counts too. The counters are
        // mutable because the method is const.
        ++authorizations;
        lastChainLength = X509Count(parameter.chain);
        const ConstData name = FirstCommonName(parameter.certificate);
        if (std::string(name.Chars(), name.Length()) == refused)
            throw NotThisSigner();
    }

    std::string site;
    bool siteRequired = false;
    std::string refused;
    mutable int authorizations = 0;
    mutable int lastChainLength = 0;
};

// Derives from the general policy class and not from PKCS7SignaturePolicy, so it offers no trusted
// certificates and no rule to judge a PKCS#7 signer by.
class OtherPolicy : public SignatureAcceptancePolicy {};

class PKCS7SignatureSetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartOpenSSLForTests(); }
    void SetUp() override
    {
        file = directory.Path() + "/content.txt";
        WriteBytes(file, kContent);
    }
    // The hooks outlast the fixture; left in place, they would also run in the tests that follow.
    void TearDown() override { SetSignatureTrustHooks({}); }

    std::vector<unsigned char> Sign(const std::string& signer, const std::string& digest = "sha256",
                                    const std::string& extra = "")
    {
        return SignFile(file, signer, digest, directory.Path(), extra);
    }
    // A signature by the signer whose validity has ended.
    std::vector<unsigned char> SignExpired(const std::string& extra = "")
    {
        // The signer is made at most once per test. The flag and the directory belong to the
        // fixture object, so both start afresh with the next test.
        if (!expiredMade) {
            MakeExpiredSigner(directory.Path());
            expiredMade = true;
        }
        return SignFileWith(directory.Path() + "/", file, "expiredsigner", "sha256", directory.Path(), extra);
    }
    bool expiredMade = false;

    // Another signer in front of the main one, in the same signature.
    static std::string AlsoSignedBy(const std::string& signer, const std::string& digest = "sha256")
    {
        // Builds options for a shell command, hence the quotes around the paths. For "operator" it
        // names operator.cert.pem, operator.key.pem and the digest sha256.
        return "-signer '" + DevPKIFile(signer + ".cert.pem") + "' -inkey '" + DevPKIFile(signer + ".key.pem") +
               "' -md " + digest;
    }

    static void Add(PKCS7SignatureSet& set, const std::vector<unsigned char>& der)
    {
        AutoBIO bio = NewBIO(ConstData(der.data(), der.size()));
        set.Add(ReadPKCS7(bio));
    }

    static void Digest(HashSet& hashes, const std::string& content, const HashAlgorithmSet& algorithms)
    {
        // One pass over the content serves all the algorithms asked for. A signer whose digest is
        // not among them cannot be verified later.
        DataReceiver& receiver = hashes(algorithms);
        receiver.Start();
        receiver.Receive(ConstData(content.data(), content.size()));
        receiver.ReceiveEnd();
    }

    // "ok", or the text of what ThrowAuthorizationError throws.
    static std::string Judge(PKCS7SignatureSet& set)
    {
        try {
            // Returns normally when the set passes. A failing call hands over the stored reason
            // and so changes the set: judged twice, the same failure shows its reason only the
            // first time.
            set.ThrowAuthorizationError();
            return "ok";
        } catch (const NoAuthorizedSignature& failure) {
            return Text(failure.uwhat());
        }
    }

    // The digests are made from the content given here, which may differ from what was signed;
    // that is how tampering is simulated.
    std::string Check(PKCS7SignatureSet& set, const PKCS7SignaturePolicy& policy,
                      const HashAlgorithmSet& algorithms = kAll, const std::string& content = kContent)
    {
        HashSet hashes;
        Digest(hashes, content, algorithms);
        set.VerifySigners(hashes);
        set.AuthorizeSigners(policy);
        return Judge(set);
    }

    static const HashAlgorithmSet kAll;
    static constexpr const char* kContent = "x-kiv-site: test\r\n\r\nbody line\r\n";
    TemporaryDirectory directory;
    std::string file;
};

// Includes SHA-512 although the set refuses signers that use it. Its digest is therefore
// available, and the refusal in DisallowedDigestIsNamed comes from the rule on algorithms, not
// from a missing digest.
const HashAlgorithmSet PKCS7SignatureSetTest::kAll = [] {
    HashAlgorithmSet all(kNID_sha1, kNID_sha256, kNID_sha512);
    all.Insert(kNID_sha384);
    return all;
}();

TEST_F(PKCS7SignatureSetTest, DetachedSignatureIsVerifiedAndAuthorised)
{
    SignatureSet set;
    Add(set, Sign("operator"));
    TestPolicy policy;
    EXPECT_EQ(Check(set, policy), "ok");
    ASSERT_EQ(set.VerifiedSignerCount(), 1u);
    ASSERT_EQ(set.AuthorizedSignerCount(), 1u);
    EXPECT_EQ(policy.authorizations, 1);

    STACK_OF(X509)* chain = set.AuthorizedSigner(0);
    ASSERT_EQ(X509Count(chain), 4) << "operator, owner, registrar, root";
    EXPECT_EQ(KIV_CRYPTO(X509_cmp)(X509At(chain, 0), LoadCertificate("operator")), 0);
    EXPECT_EQ(KIV_CRYPTO(X509_cmp)(X509At(chain, 3), LoadCertificate("root")), 0);
    EXPECT_EQ(KIV_CRYPTO(X509_cmp)(set.VerifiedSigner(0).certificate, LoadCertificate("operator")), 0);

    // Other content, or content digested only with another algorithm, verifies nothing.
    SignatureSet changed;
    Add(changed, Sign("operator"));
    const std::string text = Check(changed, policy, kAll, "x-kiv-site: test\r\n\r\nbody lime\r\n");
    // rfind from position 0 tests whether the text starts this way. Only the start and the class
    // name at the end are compared, since OpenSSL's own wording stands between them.
    EXPECT_EQ(text.rfind("NoAuthorizedSignature (", 0), 0u) << text;
    EXPECT_NE(text.find("(PKCS7SignatureVerifyFailed))"), std::string::npos) << "the carried reason: " << text;
    SignatureSet sha1Only;
    Add(sha1Only, Sign("operator"));
    EXPECT_EQ(Check(sha1Only, policy, HashAlgorithmSet(kNID_sha1)), "NoVerifiedSignature")
        << "a signer whose digest was not computed is skipped without a reason";
}

TEST_F(PKCS7SignatureSetTest, DisallowedDigestIsNamed)
{
    SignatureSet set;
    Add(set, Sign("operator", "sha512"));
    TestPolicy policy;
    EXPECT_EQ(Check(set, policy), "NoAuthorizedSignature (Digest Algorithm \"sha512\" not allowed or invalid)");
    EXPECT_EQ(set.VerifiedSignerCount(), 0u);
    EXPECT_EQ(Judge(set), "NoVerifiedSignature") << "the stored reason was handed to the first exception";
}

TEST_F(PKCS7SignatureSetTest, OnlyDetachedSignedDataIsKept)
{
    SignatureSet set;
    // Add does not throw for a signature with embedded content but leaves it out, so the outcome
    // is the same as for an empty set.
    Add(set, Sign("operator", "sha256", "-nodetach"));
    EXPECT_EQ(set.SignatureCount(), 0u);
    TestPolicy policy;
    EXPECT_EQ(Check(set, policy), "NoVerifiedSignature");

    SignatureSet empty;
    EXPECT_EQ(Check(empty, policy), "NoVerifiedSignature");
}

TEST_F(PKCS7SignatureSetTest, OneGoodSignerOfTwoSuffices)
{
    TestPolicy policy;
    // The expired signer fails its chain; the operator passes, before or after it.
    for (const bool goodFirst : {true, false}) {
        SCOPED_TRACE(goodFirst ? "good signer first" : "good signer last");
        SignatureSet set;
        Add(set, goodFirst ? Sign("expired", "sha256", AlsoSignedBy("operator"))
                           : Sign("operator", "sha256", AlsoSignedBy("expired")));
        EXPECT_EQ(Check(set, policy), "ok");
        // Verification looks at the signature and the digest, not at validity dates, so both
        // signers pass it. The expired one drops out when its chain is checked, which leaves 2
        // verified and 1 authorised.
        EXPECT_EQ(set.VerifiedSignerCount(), 2u);
        EXPECT_EQ(set.AuthorizedSignerCount(), 1u);
    }
    // Two separate signatures, one of them refused by the policy's rule.
    SignatureSet set;
    Add(set, Sign("operator"));
    Add(set, Sign("owner"));
    AutoX509 owner = LoadCertificate("owner");
    const ConstData ownerName = FirstCommonName(owner);
    // The operator's chain runs through the owner's certificate, yet the operator must still pass:
    // the rule compares the name of the signer's own certificate and not the names further up the
    // chain.
    policy.refused.assign(ownerName.Chars(), ownerName.Length());
    EXPECT_EQ(Check(set, policy), "ok");
    EXPECT_EQ(set.AuthorizedSignerCount(), 1u);
}

TEST_F(PKCS7SignatureSetTest, LastFailureIsReported)
{
    TestPolicy policy;
    SignatureSet digestLast;
    Add(digestLast, SignExpired());
    Add(digestLast, Sign("operator", "sha512"));
    // Verification comes before authorisation: the expired chain fails last.
    EXPECT_EQ(Check(digestLast, policy), "NoAuthorizedSignature (X509VerifyError<10>)");

    SignatureSet tamperedLast;
    Add(tamperedLast, Sign("operator", "sha512"));
    Add(tamperedLast, Sign("owner"));
    Add(tamperedLast, Sign("operator", "sha1"));
    // The first signature fails for its algorithm and a later one for the changed content. The
    // later reason must have replaced the earlier one.
    const std::string text = Check(tamperedLast, policy, kAll, "other content");
    EXPECT_NE(text.find("(PKCS7SignatureVerifyFailed))"), std::string::npos) << text;

    SignatureSet refusedLast;
    Add(refusedLast, Sign("operator", "sha512"));
    Add(refusedLast, Sign("operator"));
    AutoX509 operatorCertificate = LoadCertificate("operator");
    const ConstData operatorName = FirstCommonName(operatorCertificate);
    // The SHA-512 signature leaves a reason during verification; the refusal comes afterwards,
    // during authorisation, and takes its place.
    policy.refused.assign(operatorName.Chars(), operatorName.Length());
    EXPECT_EQ(Check(refusedLast, policy), "NoAuthorizedSignature (NotThisSigner)");

    // Failures do not outlive a success: authorised signers make the set pass though a reason is kept.
    policy.refused.clear();
    EXPECT_EQ(Check(refusedLast, policy), "ok");
}

TEST_F(PKCS7SignatureSetTest, OtherPoliciesAuthoriseNothing)
{
    SignatureSet set;
    Add(set, Sign("operator"));
    HashSet hashes;
    Digest(hashes, kContent, kAll);
    set.VerifySigners(hashes);
    set.AuthorizeSigners(OtherPolicy());
    EXPECT_EQ(set.AuthorizedSignerCount(), 0u);
    // The signer stays verified, so the failure is not NoVerifiedSignature. As no rule was applied
    // to it, no reason is stored and the text has no brackets.
    EXPECT_EQ(Judge(set), "NoAuthorizedSignature");

    // A policy without the root of the chain.
    class Untrusting : public PKCS7SignaturePolicy {
        // This rule refuses nobody, so the failure below can come only from the chain that ends in
        // no trusted root.
        void CheckAuthorization(const PKCS7SignaturePolicyParameter&) const override {}
    } untrusting;
    // The signers verified above are used again: another policy needs no second VerifySigners.
    set.AuthorizeSigners(untrusting);
    EXPECT_EQ(Judge(set).rfind("NoAuthorizedSignature (X509VerifyError", 0), 0u) << Judge(set);
}

TEST_F(PKCS7SignatureSetTest, TrustedStoreKeepsOneCopy)
{
    TestPolicy policy;
    AutoX509 root = LoadCertificate("root");
    policy.AddTrustedCertificate(root);
    policy.AddTrustedCertificate(LoadCertificate("registrar"));
    policy.AddTrustedCertificate(LoadCertificate("registrar"));
    // Counting the constructor's, four adds of two different certificates leave 2 objects in the
    // store. The list still belongs to the store and is not freed here.
    EXPECT_EQ(KIV_CRYPTO(sk_num)(reinterpret_cast<OPENSSL_STACK*>(
                  KIV_CRYPTO(X509_STORE_get0_objects)(policy.TrustedCertificates()))),
              2);

    TestPolicy copy(policy);
    policy.ClearTrustedCertificates();
    SignatureSet set;
    Add(set, Sign("operator"));
    EXPECT_EQ(Check(set, copy), "ok") << "the copy has its own store";
    EXPECT_NE(Check(set, policy), "ok");
}

TEST_F(PKCS7SignatureSetTest, TimeErrorsCanBeIgnored)
{
    TestPolicy policy;
    policy.IgnoreTimeErrors();
    SignatureSet set;
    Add(set, SignExpired());
    EXPECT_EQ(Check(set, policy), "ok");
    TestPolicy strict;
    // The earlier "ok" must not carry over: each authorisation starts afresh with the policy it is
    // given.
    EXPECT_EQ(Check(set, strict), "NoAuthorizedSignature (X509VerifyError<10>)");
    policy.ClearTrustedCertificates();
    policy.AddTrustedCertificate(LoadCertificate("root"));
    EXPECT_EQ(Check(set, policy), "ok") << "the new store keeps the callback";
}

// The trust layer's revocation and multiple-signatures checks.
int g_storedSignatures = 0;
// The hooks capture nothing and report through these globals instead.
int g_storedCertificates = 0;
bool g_revokeAll = false;

TEST_F(PKCS7SignatureSetTest, TrustLayerSeesRevocationsAndChains)
{
    // The globals keep their values when the test is repeated in the same process, so they are set
    // back before the hooks are installed.
    g_storedSignatures = g_storedCertificates = 0;
    g_revokeAll = false;
    SetSignatureTrustHooks({[](PKCS7*, STACK_OF(X509) * certificates) {
                                ++g_storedSignatures;
                                g_storedCertificates = X509Count(certificates);
                            },
                            [](STACK_OF(X509) * chain) {
                                if (g_revokeAll && X509Count(chain) > 0)
                                    throw NotThisSigner();
                            },
                            nullptr});
    AutoX509Stack contextual = CreateX509Stack();
    PushX509(contextual, LoadCertificate("client"));

    SignatureSet set;
    // Has to come before Add: the stack that Add gives to the first hook is already the merged
    // one, with 4 certificates from the signature and 1 from here.
    set.AddContextualCertificates(contextual);
    Add(set, Sign("operator"));
    EXPECT_EQ(g_storedSignatures, 1);
    EXPECT_EQ(g_storedCertificates, 5) << "operator and the chain file's three, then the contextual one";
    TestPolicy policy;
    EXPECT_EQ(Check(set, policy), "ok");
    g_revokeAll = true;
    EXPECT_EQ(Check(set, policy), "NoAuthorizedSignature (NotThisSigner)");
    // The first Check raised the count to 1. In the second the hook threw before the policy's rule
    // was reached, so it is still 1.
    EXPECT_EQ(policy.authorizations, 1) << "revocation is checked before the policy's rule";
}

class IntendedSiteSignatures : public PKCS7SignatureSetTest {
protected:
    // A detached signature by the operator made with the system's own primitives.
    std::vector<unsigned char> SignFor(const char* site)
    {
        OpenSSLHashReceiver digest;
        digest(EVPDigests::SHA256());
        digest.Start();
        digest.Receive(ConstData(kContent, std::char_traits<char>::length(kContent)));
        digest.ReceiveEnd();

        // The key signs these attributes, and the content enters only through its digest among
        // them. The site attribute must therefore be added before SignAttributeStack, which also
        // takes the stack over; added later, it would not be covered by the signature.
        AutoX509AttributeStack attributes =
            MakeSignatureAttributeStack(digest.Value(), NID_pkcs7_data, NewASN1UTCTimeNow());
        if (site != nullptr)
            AddAttribute(attributes, MakeIntendedSiteAttribute(U8View(site)));
        AutoX509 signer = LoadCertificate("operator");
        AutoPKCS7 signature = CreatePKCS7();
        SetType(signature, NID_pkcs7_signed);
        ContentNew(signature, NID_pkcs7_data);
        AddSigner(signature,
                  SignAttributeStack(std::move(attributes), signer, LoadKey("operator"), EVPDigests::SHA256()));
        AddCertificate(signature, signer);
        // The intermediate certificates travel with the signature, since the policy trusts only
        // the root and could not complete the chain without them.
        AddCertificate(signature, LoadCertificate("owner"));
        AddCertificate(signature, LoadCertificate("registrar"));
        // The content itself was never put into the object, only its digest. Marking the signature
        // detached is what makes the signature set keep it.
        SetDetached(signature, true);
        const std::string der = WritePKCS7(signature);
        return std::vector<unsigned char>(der.begin(), der.end());
    }
};

TEST_F(IntendedSiteSignatures, OwnSignaturesInteroperate)
{
    const std::vector<unsigned char> der = SignFor("ActionSite");
    const std::string path = directory.Path() + "/own.der";
    WriteBytes(path, std::string(der.begin(), der.end()));
    // Only the root is given to the command, so it must find the intermediates in the signature.
    // The -binary option keeps it from translating line ends, which would change the digest.
    EXPECT_TRUE(RunOpenSSL("smime -verify -binary -inform DER -in '" + path + "' -content '" + file + "' -CAfile '" +
                           DevPKIFile("root.cert.pem") + "' -purpose smimesign -out /dev/null"));
}

TEST_F(IntendedSiteSignatures, SiteIsMatchedAndRequiredOnlyWhenAsked)
{
    struct Case {
        const char* signedFor; // null: no attribute
        const char* site;
        bool required;
        const char* outcome;
    };
    // The comparison is exact: another case fails, and so does a site of which the signed one is
    // merely a prefix. The required flag matters only when the attribute is absent; a wrong site
    // is refused even if none is required, as the second row shows.
    const Case cases[] = {
        {"ActionSite", "ActionSite", true, "ok"},
        {"ActionSite", "actionsite", false, "NoAuthorizedSignature (IntendedSiteDoesNotMatch)"},
        {"ActionSite", "ActionSite2", true, "NoAuthorizedSignature (IntendedSiteDoesNotMatch)"},
        {nullptr, "ActionSite", false, "ok"},
        {nullptr, "ActionSite", true, "NoAuthorizedSignature (IntendedSiteNotPresent)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.signedFor ? c.signedFor : "(none)") + " checked for " + c.site +
                     (c.required ? ", required" : ""));
        TestPolicy policy;
        policy.site = c.site;
        policy.siteRequired = c.required;
        SignatureSet set;
        Add(set, SignFor(c.signedFor));
        EXPECT_EQ(Check(set, policy), c.outcome);
        // The site is checked during authorisation, so the signer counts as verified in the
        // refused cases too.
        EXPECT_EQ(set.VerifiedSignerCount(), 1u);
    }
}

TEST_F(PKCS7SignatureSetTest, CopiesCarrySignersFoundInMergedStacks)
{
    AutoX509Stack contextual = CreateX509Stack();
    PushX509(contextual, LoadCertificate("client"));
    SignatureSet merged;
    merged.AddContextualCertificates(contextual);
    Add(merged, Sign("operator"));
    TestPolicy policy;
    EXPECT_EQ(Check(merged, policy), "ok");

    PKCS7SignatureSet copy(merged);
    EXPECT_EQ(copy.SignatureCount(), 1u);
    ASSERT_EQ(copy.VerifiedSignerCount(), 1u);
    // The copy must point into objects of its own. Pointers shared with the source would be left
    // dangling once the source is destroyed.
    EXPECT_NE(copy.VerifiedSigner(0).signerInfo, merged.VerifiedSigner(0).signerInfo);
    EXPECT_NE(copy.VerifiedSigner(0).supportingCertificates, merged.VerifiedSigner(0).supportingCertificates);
    EXPECT_EQ(copy.AuthorizedSignerCount(), 1u);
    // The carried signers are enough to authorise again; the copy needs neither the content nor
    // its digests.
    copy.AuthorizeSigners(policy);
    EXPECT_EQ(Judge(copy), "ok");

    // Found in the signature's own certificates: not carried over.
    SignatureSet own;
    Add(own, Sign("operator"));
    EXPECT_EQ(Check(own, policy), "ok");
    PKCS7SignatureSet ownCopy;
    // Goes through assignment where the case above used the copy constructor.
    ownCopy = own;
    EXPECT_EQ(ownCopy.VerifiedSignerCount(), 0u);
    EXPECT_EQ(ownCopy.SignatureCount(), 1u);
}

} // namespace
