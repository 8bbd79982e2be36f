#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "crypto/CryptoFunctions.h"
#include "crypto/X509Stack.h"
#include "RevocationTestPKI.h"
#include "SecretsTestSupport.h"
#include "trust/ConfigObfuscator.h"
#include "trust/NameEquivalence.h"
#include "trust/RevocationStore.h"
#include "trust/TextObfuscator.h"

using namespace secretstest;

namespace {

template <class Body>
void OnThreads(int count, Body body)
{
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t) {
        // t is captured by value because the loop changes it while threads start; go and body can
        // be references because the joins below come before either goes away.
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            body(t);
        });
    }
    go.store(true);
    for (std::thread& thread : threads) thread.join();
}

}  // namespace

TEST(SecretsConcurrency, ProcessKeyIsMadeOnceAndPasswordFileWritesAreSerialised)
{
    // The root is made before any thread starts: ProcessRoot tests and fills a plain string
    // without a lock, and it calls setenv.
    ProcessRoot();
    std::vector<std::string> made(8);
    OnThreads(8, [&](int t) { made[t] = Str(textobfuscator::Obfuscate(Ref("secret " + std::to_string(t)))); });
    for (int t = 0; t < 8; ++t) EXPECT_EQ(Str(textobfuscator::Unobfuscate(Ref(made[t]))), "secret " + std::to_string(t));

    OnThreads(8, [&](int t) {
        for (int i = 0; i < 10; ++i) {
            const std::string key = "Key_" + std::to_string(t) + "_" + std::to_string(i);
            EXPECT_TRUE(configobfuscator::UpdateComponentPasswordFile(Ref(key), Ref(made[t])));
            EXPECT_EQ(Str(configobfuscator::RetrievePasswordFromFile(Ref(key), false)), made[t]);
        }
    });
    for (int t = 0; t < 8; ++t) {
        for (int i = 0; i < 10; ++i) {
            const std::string key = "Key_" + std::to_string(t) + "_" + std::to_string(i);
            EXPECT_EQ(Str(configobfuscator::RetrievePasswordFromFile(Ref(key), true)), made[t]) << key;
        }
    }
}

TEST(SecretsConcurrency, RevocationStoreAndNameTableUnderConcurrentUse)
{
    const std::string directory = ProcessRoot() + "/pki-mt";
    const TestCA root(directory, "Root");
    const TestCA intermediate(directory, "Intermediate", root);
    const AutoX509 issuer = LoadCertificate(intermediate.CertificatePath());
    const AutoX509 leaf = LoadCertificate(intermediate.Issue("leaf", "1001"));
    const AutoX509_CRL crl = LoadCRL(intermediate.MakeCRL("mt.crl", CRLAt("20250101000000Z", {"1001"})));

    X509RevocationStore store;
    std::atomic<int> revoked{0};
    OnThreads(8, [&](int t) {
        AutoX509Stack candidates = CreateX509Stack();
        PushX509(candidates, issuer);
        for (int i = 0; i < 20; ++i) {
            // An even-numbered thread adds the CRL before its own query, so revoked ends above 0
            // however the threads interleave.
            if (t % 2 == 0) store.Add(crl, candidates);
            if (store.IsRevoked(leaf, issuer)) ++revoked;
            EXPECT_EQ(KIV_x509_name_cmp(KIV_CRYPTO(X509_get_subject_name)(issuer),
                                        KIV_CRYPTO(X509_get_issuer_name)(leaf)),
                      0);
        }
    });
    // Four threads add the same CRL 20 times each, 80 adds in all, and one copy must remain.
    EXPECT_EQ(X509_CRLCount(store.GetRevocationStack()), 1);
    EXPECT_TRUE(store.IsRevoked(leaf, issuer));
    EXPECT_GT(revoked.load(), 0);
}
