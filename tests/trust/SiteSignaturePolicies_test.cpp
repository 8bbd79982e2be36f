// Who may sign an action-site masthead and a site's file list, with site hierarchies made at test time
// from the development PKI's keys.

#include "trust/ActionMastheadSignaturePolicy.h"
#include "trust/BuiltInCertificates.h"
#include "trust/FileListSignaturePolicy.h"
#include "trust/SiteCertificates.h"

#include "crypto/CryptoFunctions.h"
#include "crypto/IntendedSite.h"
#include "crypto/NoAuthorizedSignature.h"
#include "crypto/X509VerifyError.h"
#include "trust/ActionAuthorization.h"

#include "SMIMETestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace SMIMETest;

namespace {

const std::string kFileList = "file list\r\n";

AutoX509Stack Stack(std::initializer_list<X509*> certificates)
{
    // The order of the arguments is kept and matters: callers list a chain from the signer's end
    // to the root.
    AutoX509Stack stack = CreateX509Stack();
    for (X509* certificate : certificates)
        PushX509(stack, certificate);
    return stack;
}

UStringRef<UTF8> View(const std::string& text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // The view points into text, so the string has to live as long as anything that uses the view.
    return UStringRef<UTF8>(bytes, bytes + text.size());
}

// "authorised", or the text of what ThrowAuthorizationError raises.
std::string Judge(SignatureSet& set, const PKCS7SignaturePolicy& policy)
{
    // Authorisation records its outcome in the set, and ThrowAuthorizationError then raises it, so
    // the two calls go in this order. The text names the underlying error in brackets, which lets
    // a test tell which rule refused.
    set.AuthorizeSigners(policy);
    try {
        set.ThrowAuthorizationError();
        return "authorised";
    } catch (const NoAuthorizedSignature& e) {
        return Text(ConstData(e.uwhat().begin(), e.uwhat().SizeInBytes()));
    }
}

class SiteSignaturePoliciesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartOpenSSL(); }

    // The site masthead's signatures: the owner's, authorised under the hierarchy's root.
    static void SignMasthead(SignatureSet& masthead, const SiteHierarchy& site)
    {
        AddVerifiedSignature(masthead, "masthead", site.owner, site.ownerKey, {site.registrar, site.root});
        // A file-list policy takes its keys from this set, so the owner is authorised here before
        // any test passes the set to SetKeys. A failed ASSERT returns from this helper only; the
        // calling test goes on.
        masthead.AuthorizeSigners(TrustRootPolicy(site.root));
        ASSERT_EQ(masthead.AuthorizedSignerCount(), 1u);
    }

    // A file list signed by the operator certificate (operator key), judged under the policy.
    std::string FileListSignedBy(X509* signer, FileListSignaturePolicy& policy, std::vector<AutoX509Attribute> extra = {})
    {
        SignatureSet set;
        // No issuer certificates are sent along, so the chain can be built only from what the
        // policy took from the masthead. The signature is made with the operator key, so signer
        // must be a certificate for that key, as the ones from MakeOperator are. Each call uses a
        // new set, so earlier verdicts do not count.
        AddVerifiedSignature(set, kFileList, signer, site.operatorKey, {}, std::move(extra));
        return Judge(set, policy);
    }

    // Holds only settings until a test calls Make, so a field such as operatorType must be changed
    // before that.
    SiteHierarchy site;
};

TEST_F(SiteSignaturePoliciesTest, ActionMastheadSigners)
{
    // Each case changes one property of the hierarchy, the URL or the chain length. The server
    // name matches in any letter case and with http or https, but a gather URL without a host
    // matches nothing. The registrar's name needs its prefix in the exact letter case, with any
    // text after it.
    struct Case {
        const char* name;
        std::function<void(SiteHierarchy&)> change;
        std::string gatherURL;
        int chain; // 3: owner, registrar, root; 2: without the root; 4: with the operator in front
        bool expected;
    } cases[] = {
        {"as made", [](SiteHierarchy&) {}, "http://relay.example.test:52311/cgi-bin/kivgather.exe/actionsite", 3, true},
        {"server in other letter case", [](SiteHierarchy& s) { s.server = "RELAY.Example.Test"; },
         "https://relay.example.test:52311/cgi-bin/kivgather.exe/actionsite", 3, true},
        {"another server", [](SiteHierarchy& s) { s.server = "other.example.test"; },
         "http://relay.example.test:52311/cgi-bin/kivgather.exe/actionsite", 3, false},
        {"no server entry", [](SiteHierarchy& s) { s.server.clear(); },
         "http://relay.example.test:52311/cgi-bin/kivgather.exe/actionsite", 3, false},
        {"relative gather URL", [](SiteHierarchy&) {}, "/cgi-bin/kivgather.exe/actionsite", 3, false},
        {"registrar prefix and any text",
         [](SiteHierarchy& s) { s.registrarName = "ActionSite Registrar:x"; },
         "http://relay.example.test:52311/cgi-bin/kivgather.exe/actionsite", 3, true},
        {"registrar prefix in other letter case",
         [](SiteHierarchy& s) { s.registrarName = "actionsite registrar: KIV"; },
         "http://relay.example.test:52311/cgi-bin/kivgather.exe/actionsite", 3, false},
        {"owner serial 0", [](SiteHierarchy& s) { s.ownerSerial = 0; },
         "http://relay.example.test:52311/cgi-bin/kivgather.exe/actionsite", 3, false},
        {"owner without organisation", [](SiteHierarchy& s) { s.organization.clear(); },
         "http://relay.example.test:52311/cgi-bin/kivgather.exe/actionsite", 3, false},
        {"chain of 2", [](SiteHierarchy&) {}, "http://relay.example.test:52311/cgi-bin/kivgather.exe/actionsite", 2,
         false},
        {"chain of 4", [](SiteHierarchy&) {}, "http://relay.example.test:52311/cgi-bin/kivgather.exe/actionsite", 4,
         false},
    };
    for (const Case& c : cases) {
        SiteHierarchy s;
        // The change has to come before Make, which issues the certificates from these fields.
        c.change(s);
        s.Make();
        // Both other lengths are made of genuine certificates of the same hierarchy, so only the
        // length can cause the refusal: the chain must be exactly owner, registrar and root.
        AutoX509Stack chain = c.chain == 2   ? Stack({s.owner, s.registrar})
                              : c.chain == 4 ? Stack({s.operatorCertificate, s.owner, s.registrar, s.root})
                                             : Stack({s.owner, s.registrar, s.root});
        const MastheadHeaderSet headers(View(c.gatherURL));
        ActionMastheadSignaturePolicy policy;
        // The same chain is judged before and after the headers are bound. Without headers there
        // is no gather URL to compare, and the policy refuses even the chain that it accepts on
        // the next line.
        EXPECT_FALSE(policy.IsCertificateChainAuthorized(chain)) << c.name << ": no headers bound yet";
        EXPECT_EQ(policy(headers).IsCertificateChainAuthorized(chain), c.expected) << c.name;
    }
}

TEST_F(SiteSignaturePoliciesTest, FileListsOfUnrestrictedAndRestrictedSites)
{
    // Set before Make so that operatorCertificate is a plain operator; left alone, the hierarchy
    // makes it an Administrator, which a restricted site would accept.
    site.operatorType = "Operator";
    site.Make();
    SignatureSet masthead;
    SignMasthead(masthead, site);
    AutoX509 untyped = site.MakeOperator("untyped", "", 4301);
    AutoX509 administrator = site.MakeOperator("admin", "Administrator", 4302);
    AutoX509 negative = site.MakeOperator("negative", "Operator", -5);
    AutoX509 zero = site.MakeOperator("zero", "Operator", 0);

    FileListSignaturePolicy open(false, 4200, true, false, U8(""));
    // The policy was given serial 4200 and told to accept it, but an unrestricted site lets any
    // operator sign, so it reports no accepted serial.
    EXPECT_FALSE(open.AcceptSerial());
    EXPECT_EQ(open.AcceptedSerial(), 0u);
    open.SetKeys(masthead);
    EXPECT_EQ(FileListSignedBy(site.operatorCertificate, open), "authorised") << "any operator";

    FileListSignaturePolicy restricted(true, 0, false, false, U8(""));
    restricted.SetKeys(masthead);
    // An operator certificate without a type counts as an administrator, so a restricted site
    // accepts it just like the explicit one.
    EXPECT_EQ(FileListSignedBy(untyped, restricted), "authorised");
    EXPECT_EQ(FileListSignedBy(administrator, restricted), "authorised");
    EXPECT_EQ(FileListSignedBy(site.operatorCertificate, restricted),
              "NoAuthorizedSignature (FileListSignatureAuthorizationDenied)");
    {
        SignatureSet set;
        // Signed here by hand because FileListSignedBy uses the operator key, which does not fit
        // the owner's certificate.
        AddVerifiedSignature(set, kFileList, site.owner, site.ownerKey, {});
        EXPECT_EQ(Judge(set, restricted), "authorised") << "the owner itself";
    }

    FileListSignaturePolicy operatorSite(true, 4200, true, false, U8(""));
    operatorSite.SetKeys(masthead);
    EXPECT_EQ(FileListSignedBy(site.operatorCertificate, operatorSite), "authorised") << "the accepted serial";
    // The same serial as above with the accepting flag off: the number alone admits nobody.
    FileListSignaturePolicy serialNotAccepted(true, 4200, false, false, U8(""));
    serialNotAccepted.SetKeys(masthead);
    EXPECT_NE(FileListSignedBy(site.operatorCertificate, serialNotAccepted), "authorised");
    // As an unsigned 32-bit number -5 is 4294967291. A certificate whose serial is -5 must not
    // match it by wrapping round.
    FileListSignaturePolicy negativeSerial(true, static_cast<uint32_t>(-5), true, false, U8(""));
    negativeSerial.SetKeys(masthead);
    EXPECT_NE(FileListSignedBy(negative, negativeSerial), "authorised");
    // Here the certificate's serial and the policy's are both 0 and accepting is on, yet the
    // signer is refused: 0 never counts as an accepted serial.
    FileListSignaturePolicy zeroSerial(true, 0, true, false, U8(""));
    zeroSerial.SetKeys(masthead);
    EXPECT_NE(FileListSignedBy(zero, zeroSerial), "authorised");
}

TEST_F(SiteSignaturePoliciesTest, FileListKeysComeFromTheMasthead)
{
    site.Make();
    SignatureSet masthead;
    SignMasthead(masthead, site);

    FileListSignaturePolicy policy(true, 0, false, false, U8(""));
    // 20 is OpenSSL's code for an issuer certificate that cannot be found. The signature brings no
    // chain, so before SetKeys nothing links the operator to a root.
    EXPECT_EQ(FileListSignedBy(site.operatorCertificate, policy), "NoAuthorizedSignature (X509VerifyError<20>)")
        << "no keys yet";
    policy.SetKeys(masthead);
    EXPECT_EQ(FileListSignedBy(site.operatorCertificate, policy), "authorised");

    // Another owner under the same registrar: its chain builds, but it does not own this site.
    SiteHierarchy other;
    // A complete second hierarchy with its own root name and keys. It is not used for the next
    // check but for the change of masthead further down.
    other.rootName = "Another Root";
    other.rootKey = DevKey("client");
    other.registrarKey = DevKey("relay");
    other.ownerKey = DevKey("serversigning");
    other.Make();
    CertificateSpec otherOwnerSpec;
    otherOwnerSpec.subject = {{NID_organizationName, "KIV Development"}, {NID_commonName, "Another Owner"}};
    // Issued by the first site's registrar so that the chain is good, but for the operator's key,
    // so that the key at hand can sign the list. The refusal can then come only from the
    // comparison with the masthead's owner.
    otherOwnerSpec.issuer = site.registrar;
    otherOwnerSpec.issuerKey = site.registrarKey;
    otherOwnerSpec.ca = true;
    otherOwnerSpec.serial = 4999;
    AutoX509 otherOwner = MakeCertificate(otherOwnerSpec, site.operatorKey);
    {
        SignatureSet set;
        AddVerifiedSignature(set, kFileList, otherOwner, site.operatorKey, {});
        EXPECT_EQ(Judge(set, policy), "NoAuthorizedSignature (CertificateNotAuthorizedToPublish)");
    }

    // Keys of another masthead replace the first's.
    SignatureSet otherMasthead;
    SignMasthead(otherMasthead, other);
    policy.SetKeys(otherMasthead);
    // The new keys replace the old and are not added to them, so the operator of the first site is
    // refused by the policy that accepted it above.
    EXPECT_NE(FileListSignedBy(site.operatorCertificate, policy), "authorised");

    // Without keys the rule itself refuses.
    policy.ClearKeys();
    AutoX509Stack chain = Stack({site.owner, site.registrar, site.root});
    // The parameter is filled in by hand to call the rule directly; through a signature, the
    // missing issuer would stop the check earlier. The signer is the site's owner, so the lack of
    // keys is the only reason left to refuse.
    PKCS7SignaturePolicyParameter parameter;
    parameter.certificate = site.owner;
    parameter.chain = chain;
    EXPECT_THROW(policy.CheckAuthorization(parameter), NoMastheadSignatureAvailable);
}

TEST_F(SiteSignaturePoliciesTest, FileListIntent)
{
    site.Make();
    SignatureSet masthead;
    SignMasthead(masthead, site);
    FileListSignaturePolicy actions(true, 0, false, true, U8(""));
    actions.SetKeys(masthead);
    EXPECT_EQ(FileListSignedBy(site.operatorCertificate, actions), "authorised") << "no attribute";
    // Attributes have a single owner and are moved into the signature, so each vector serves for
    // one call.
    std::vector<AutoX509Attribute> yes, no;
    yes.push_back(MakeKIVActionAuthorizationAttribute(true));
    no.push_back(MakeKIVActionAuthorizationAttribute(false));
    EXPECT_EQ(FileListSignedBy(site.operatorCertificate, actions, std::move(yes)), "authorised");
    // The attribute is optional for this policy, as the first check shows, but when present it
    // must say true.
    EXPECT_EQ(FileListSignedBy(site.operatorCertificate, actions, std::move(no)),
              "NoAuthorizedSignature (ActionAuthorizationDenied)");

    FileListSignaturePolicy bound(true, 0, false, false, U8("mysite"));
    bound.SetKeys(masthead);
    std::vector<AutoX509Attribute> mine, theirs;
    mine.push_back(MakeIntendedSiteAttribute(U8("mysite")));
    // Differs from the policy's name only in letter case and is refused, so site names are
    // compared exactly. A signature that names no site is still accepted by the same policy.
    theirs.push_back(MakeIntendedSiteAttribute(U8("MySite")));
    EXPECT_EQ(FileListSignedBy(site.operatorCertificate, bound, std::move(mine)), "authorised");
    EXPECT_EQ(FileListSignedBy(site.operatorCertificate, bound, std::move(theirs)),
              "NoAuthorizedSignature (IntendedSiteDoesNotMatch)");
    EXPECT_EQ(FileListSignedBy(site.operatorCertificate, bound), "authorised") << "no attribute";
}

TEST_F(SiteSignaturePoliciesTest, SiteCertificateAttributesAndBuiltInRegistrars)
{
    site.Make();
    EXPECT_EQ(Text(Server(site.owner)), "relay.example.test");
    EXPECT_EQ(Text(GatherURL(site.owner)), "http://relay.example.test:52311/cgi-bin/kivgather.exe/actionsite");
    EXPECT_EQ(Text(AdministratorType(site.operatorCertificate)), "Administrator");
    EXPECT_TRUE(Server(site.root).IsEmpty());
    EXPECT_TRUE(IsAdministrator(site.root)) << "no Type: entry";
    EXPECT_FALSE(IsAdministrator(site.MakeOperator("op", "Operator", 1)));
    AutoX509Stack chain = Stack({site.operatorCertificate, site.owner, site.registrar, site.root});
    // Counted from the end of the chain, the root is last, the registrar next to last and the
    // owner before that. Two certificates leave no place for an owner, so the answer is null. The
    // results are compared as pointers: the functions return the certificate that is in the chain.
    EXPECT_EQ(RootCertificate(chain), site.root.Get());
    EXPECT_EQ(RegistrarCertificate(chain), site.registrar.Get());
    EXPECT_EQ(OwnerCertificate(chain), site.owner.Get());
    EXPECT_EQ(OwnerCertificate(Stack({site.registrar, site.root})), nullptr);

    // The build's registrar is the development PKI's: its owner is issued by it, a self-signed root is not.
    AutoX509 registrar = ActionSiteRegistrarCertificate();
    // ASSERT and not EXPECT, because the comparison below needs a certificate.
    ASSERT_TRUE(registrar);
    // X509_cmp compares the certificates' contents, since the built-in one and the one loaded from
    // the PKI are separate objects.
    EXPECT_EQ(KIV_CRYPTO(X509_cmp)(registrar, DevCertificate("registrar")), 0);
    EXPECT_EQ(IsCertIssuedByActionSiteRegistrarAndIs4096(DevCertificate("owner")), std::make_pair(true, false));
    EXPECT_EQ(IsCertIssuedByActionSiteRegistrarAndIs4096(site.root), std::make_pair(false, false));
    EXPECT_TRUE(ActionSiteRegistrar(DevCertificate("owner")));
    // This owner was issued by the registrar made for the test, not by the built-in one, so it is
    // turned down although its hierarchy is complete.
    EXPECT_FALSE(ActionSiteRegistrar(site.owner));
    ASSERT_TRUE(Tavrix4096Certificate());
    EXPECT_EQ(KIV_CRYPTO(X509_cmp)(Tavrix4096Certificate(), DevCertificate("root")), 0);
}

} // namespace
