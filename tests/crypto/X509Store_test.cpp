/*
 * Checks how certificate chains are built and verified against a store of trusted certificates,
 * and how such stores are filled, searched and duplicated. The tests take two routes: Verify runs
 * a plain context on the store, while BuildVerifiedChain also applies the installed issuer and
 * comparison hooks and returns the chain. The development certificates descend from root through
 * registrar and owner to client or operator, and the fixture's store starts with the root alone.
 */
#include "CryptoTestSupport.h"
#include "X509TestPKI.h"

#include "crypto/CryptoFunctions.h"
#include "crypto/X509ChainHooks.h"
#include "crypto/X509Store.h"
#include "crypto/X509VerifyError.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class X509StoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartOpenSSLForTests(); }
    void SetUp() override
    {
        root = DevCertificate("root");
        registrar = DevCertificate("registrar");
        owner = DevCertificate("owner");
        trusted = NewX509_STORE();
        AddToX509_STORE(trusted, root);
    }
    void TearDown() override
    {
        // The hooks belong to no particular store, so one left installed would affect the tests
        // that run after this one.
        SetX509ChainHooks(X509ChainHooks{nullptr, nullptr, nullptr});
        KIV_CRYPTO(ERR_clear_error)();
    }

    static AutoX509Stack StackOf(std::initializer_list<X509*> certificates)
    {
        AutoX509Stack stack = CreateX509Stack();
        for (X509* certificate : certificates)
            PushX509(stack, certificate);
        return stack;
    }
    // Joins the names from leaf to root, so one comparison checks the length, members and order of
    // a chain.
    static std::string CommonNames(STACK_OF(X509)* chain)
    {
        std::string names;
        for (int i = 0; i < X509Count(chain); ++i)
            names += (i ? "|" : "") + MakeString(FirstCommonName(X509At(chain, i)));
        return names;
    }
    // The context takes over the store's verify callback when it is created, so a callback must be
    // set on the store before this call.
    static void Verify(X509_STORE* store, X509* certificate, STACK_OF(X509)* untrusted)
    {
        AutoX509_STORE_CTX context(store, certificate, untrusted);
        VerifyCertificates(context);
    }

    AutoX509 root, registrar, owner;
    AutoX509_STORE trusted;
};

TEST_F(X509StoreTest, AnUntrustedIntermediateCompletesTheChain)
{
    AutoX509Stack untrusted = StackOf({registrar});
    AutoX509Stack chain = BuildVerifiedChain(trusted, owner, untrusted, X509_PURPOSE_ANY);
    EXPECT_EQ(CommonNames(chain),
              "KIV Development Site Owner|KIV Development Action Site Registrar|KIV Development Root");

    AutoX509 operatorCertificate = DevCertificate("operator");
    // The four entries are operator, owner, registrar and root; the untrusted stack supplies the
    // middle two.
    AutoX509Stack both = StackOf({owner, registrar});
    EXPECT_EQ(X509Count(BuildVerifiedChain(trusted, operatorCertificate, both, X509_PURPOSE_ANY)), 4);

    // Without the intermediate there is no local issuer.
    EXPECT_THROW(BuildVerifiedChain(trusted, owner, nullptr, X509_PURPOSE_ANY), X509VerifyError<20>);
    // A trusted self-signed certificate is a chain of one.
    EXPECT_EQ(CommonNames(BuildVerifiedChain(trusted, root, nullptr, X509_PURPOSE_ANY)), "KIV Development Root");
    // A missing store is reported with a class of its own, not with a verification code.
    EXPECT_THROW(BuildVerifiedChain(nullptr, owner, untrusted, X509_PURPOSE_ANY), NoTrustedCertificates);
}

TEST_F(X509StoreTest, TimeErrorsPassOnlyWithTheCallback)
{
    AutoX509Stack chainOfOwner = StackOf({owner, registrar});
    AutoX509 expired = DevCertificate("expired");
    AutoX509 notYetValid = DevCertificate("notyetvalid");
    AutoX509 client = DevCertificate("client");

    // The template argument is OpenSSL's verify result: 10 for an expired certificate, 9 for one
    // not yet valid. The client certificate passes with the same intermediates, which ties these
    // failures to the dates.
    EXPECT_THROW(Verify(trusted, expired, chainOfOwner), X509VerifyError<10>);
    EXPECT_THROW(Verify(trusted, notYetValid, chainOfOwner), X509VerifyError<9>);
    EXPECT_NO_THROW(Verify(trusted, client, chainOfOwner));

    KIV_CRYPTO(X509_STORE_set_verify_cb)(trusted, &IgnoreTimeErrorsWhenVerifying);
    EXPECT_NO_THROW(Verify(trusted, expired, chainOfOwner));
    EXPECT_NO_THROW(Verify(trusted, notYetValid, chainOfOwner));
    // The callback takes effect here too, and the chain is complete: expired, owner, registrar,
    // root.
    EXPECT_EQ(X509Count(BuildVerifiedChain(trusted, expired, chainOfOwner, X509_PURPOSE_ANY)), 4);

    // An expired client certificate with a version does not pass.
    static X509* versioned = nullptr;
    // The lambda below has no captures and reaches the certificate through this static. Assigning
    // it apart from its declaration refreshes it when the test runs again in one process.
    versioned = expired;
    SetX509ChainHooks(X509ChainHooks{nullptr, nullptr, [](X509* certificate) -> long {
                                         return certificate != nullptr && certificate == versioned ? 1 : 0;
                                     }});
    EXPECT_THROW(Verify(trusted, expired, chainOfOwner), X509VerifyError<10>);
    // The hook returns 0 for this certificate, so its time error is still ignored.
    EXPECT_NO_THROW(Verify(trusted, notYetValid, chainOfOwner));

    // A bad signature fails whatever the dates.
    TestCertificateSpec spec;
    // The certificate names owner as its issuer but is signed with the shared test key, which is
    // not the owner's. An issuer is therefore found by name, and the signature check then fails
    // with 7, which the callback does not excuse.
    spec.issuer = owner;
    spec.issuerKey = SharedTestKey();
    AutoX509 forged = MakeTestCertificate(spec, SharedTestKey());
    EXPECT_THROW(Verify(trusted, forged, chainOfOwner), X509VerifyError<7>);
}

TEST_F(X509StoreTest, BuildVerifiedChainUsesTheInstalledHooks)
{
    static int checks = 0;
    static int comparisons = 0;
    // Statics keep their values between repeated runs in one process, so the counters start from
    // zero here.
    checks = comparisons = 0;
    SetX509ChainHooks(X509ChainHooks{
        [](X509_STORE_CTX* context, X509* certificate, X509* issuer) {
            // The hook counts and then passes on the plain check's answer unchanged, so the
            // resulting chain is not affected.
            ++checks;
            return PlainX509CheckIssued(context, certificate, issuer);
        },
        [](const X509_OBJECT* const* a, const X509_OBJECT* const* b) {
            ++comparisons;
            return PlainX509ObjectCompare(a, b);
        },
        nullptr});
    AutoX509 client = DevCertificate("client");
    // With registrar beside the root, the store has two objects for the comparison hook to order.
    // The untrusted stack adds owner, and client, owner, registrar and root make four.
    AddToX509_STORE(trusted, registrar);
    AutoX509Stack untrusted = StackOf({owner});
    EXPECT_EQ(X509Count(BuildVerifiedChain(trusted, client, untrusted, X509_PURPOSE_ANY)), 4);
    EXPECT_GT(checks, 0);
    EXPECT_GT(comparisons, 0);

    // An issuer check that refuses everything leaves no issuer; other verifications in the store keep the
    // library's check.
    SetX509ChainHooks(X509ChainHooks{[](X509_STORE_CTX*, X509*, X509*) { return 0; }, nullptr, nullptr});
    EXPECT_THROW(BuildVerifiedChain(trusted, client, untrusted, X509_PURPOSE_ANY), X509VerifyGenericError);
    EXPECT_NO_THROW(Verify(trusted, client, untrusted));
}

TEST_F(X509StoreTest, AddingAndLookingUp)
{
    AutoX509 rootCopy = DuplicateX509(root);
    EXPECT_TRUE(X509_STOREContains(trusted, rootCopy));
    // A different object with equal content already counts as present: plain adding throws, while
    // the variant below accepts it quietly.
    EXPECT_THROW(AddToX509_STORE(trusted, rootCopy.Get()), AddToX509_STORE_Failed);
    EXPECT_NO_THROW(AddToX509_STOREIfNecessary(trusted, rootCopy));

    // Another certificate with the same subject is not in the store.
    TestCertificateSpec spec;
    spec.commonName = "KIV Development Root";
    AutoX509 sameSubject = MakeTestCertificate(spec, SharedTestKey());
    // A lookup by subject alone would find the root here, so the whole certificate has to match.
    EXPECT_FALSE(X509_STOREContains(trusted, sameSubject));
    AddToX509_STOREIfNecessary(trusted, sameSubject);
    EXPECT_TRUE(X509_STOREContains(trusted, sameSubject));

    AutoX509_CRL crl = DevCRL();
    AddToX509_STORE(trusted, crl.Get());
    // The cast picks the X509_OBJECT overload, since a bare nullptr would fit more than one.
    EXPECT_THROW(AddToX509_STORE(trusted, static_cast<X509_OBJECT*>(nullptr)), AddToX509_STORE_Failed);
}

TEST_F(X509StoreTest, DuplicatedStoresShareObjectsAndCallbacksButNotAdditions)
{
    AutoX509_CRL crl = DevCRL();
    AddToX509_STORE(trusted, crl.Get());
    KIV_CRYPTO(X509_STORE_set_verify_cb)(trusted, &IgnoreTimeErrorsWhenVerifying);
    AutoX509_STORE copy = DuplicateX509_STORE(trusted);
    EXPECT_TRUE(X509_STOREContains(copy, root));
    EXPECT_EQ(KIV_CRYPTO(X509_STORE_get_verify_cb)(copy), &IgnoreTimeErrorsWhenVerifying);
    STACK_OF(X509_OBJECT)* objects = KIV_CRYPTO(X509_STORE_get0_objects)(copy);
    // The two objects are the root certificate and the CRL.
    ASSERT_EQ(KIV_CRYPTO(sk_num)(reinterpret_cast<OPENSSL_STACK*>(objects)), 2);
    bool sameRoot = false;
    for (int i = 0; i < 2; ++i) {
        X509_OBJECT* object = static_cast<X509_OBJECT*>(KIV_CRYPTO(sk_value)(reinterpret_cast<OPENSSL_STACK*>(objects), i));
        // Pointer equality shows that the copy refers to the same certificate object, not to an
        // equal one. Both entries are searched, so their order does not matter.
        sameRoot = sameRoot || KIV_CRYPTO(X509_OBJECT_get0_X509)(object) == root.Get();
    }
    EXPECT_TRUE(sameRoot);

    AddToX509_STORE(copy, registrar);
    EXPECT_TRUE(X509_STOREContains(copy, registrar));
    EXPECT_FALSE(X509_STOREContains(trusted, registrar));

    // The copy outlives its source.
    trusted.Reset();
    AutoX509Stack untrusted = StackOf({registrar});
    EXPECT_EQ(X509Count(BuildVerifiedChain(copy, owner, untrusted, X509_PURPOSE_ANY)), 3);
}

TEST_F(X509StoreTest, VerifyingNothingFailsWithTheGenericClass)
{
    // A context can be created without a certificate; the failure comes from VerifyCertificates.
    AutoX509_STORE_CTX context(trusted, nullptr, nullptr);
    EXPECT_THROW(VerifyCertificates(context), X509VerifyGenericError);
}

} // namespace
