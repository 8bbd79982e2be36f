#include "CryptoTestSupport.h"
#include "X509TestPKI.h"

#include "crypto/CryptoFunctions.h"
#include "crypto/X509Store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Certificates and one trusted store shared by threads that each verify and keep stacks of their own: the
// reference counts and the store's object list are guarded by the library.
TEST(X509Sharing, ThreadsVerifyInOneStoreWithSharedCertificates)
{
    StartOpenSSLForTests();
    AutoX509 root = DevCertificate("root");
    AutoX509 registrar = DevCertificate("registrar");
    AutoX509 owner = DevCertificate("owner");
    AutoX509 client = DevCertificate("client");
    // The library caches a certificate's extensions on first use and reads the cache without its lock
    // afterwards: certificates are cached before they are shared between threads (the store does so for its
    // own).
    for (X509* certificate : {registrar.Get(), owner.Get(), client.Get()})
        CacheExtensions(certificate);
    AutoX509_STORE trusted = NewX509_STORE();
    AddToX509_STORE(trusted, root);

    std::atomic<int> verified{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                AutoX509Stack untrusted = CreateX509Stack();
                PushX509(untrusted, owner);
                PushX509(untrusted, registrar);
                AutoX509_STORE_CTX context(trusted, client, untrusted);
                VerifyCertificates(context);
                AutoX509Stack chain(KIV_CRYPTO(X509_STORE_CTX_get1_chain)(context));
                if (X509Count(chain) == 4)
                    ++verified;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(verified.load(), 40);
}

} // namespace
