// The role and client-certificate version extensions are registered with the library once, whichever of
// many threads uses them first.

#include "trust/ClientCertificateVersion.h"
#include "trust/KIVRole.h"
#include "trust/MultipleSignatures.h"

#include "SMIMETestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

using namespace SMIMETest;

TEST(ExtensionRegistration, FirstUseOnManyThreadsAtOnce)
{
    StartOpenSSL();
    constexpr int kThreads = 8;
    std::atomic<int> waiting{kThreads};
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            --waiting;
            while (waiting.load() > 0) {
            }
            seen[t] = {CustomSiteOwnerRole(U8("site")).Identifier(), CustomSiteUserRole(U8("site")).Identifier(),
                       ClientCertificateVersion::KIVClientCertificateVersionExtension(), MultipleSignaturesNID()};
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 1; t < kThreads; ++t)
        EXPECT_EQ(seen[t], seen[0]);
    EXPECT_EQ(std::set<int>(seen[0].begin(), seen[0].end()).size(), 4u);

    // Registered once: a certificate carrying the extension is read back.
    SiteHierarchy site;
    site.Make();
    AutoX509 certificate = site.MakeOperator("x", "", 9);
    AddKIVClientCertificateVersionExtension(certificate);
    AddRoleExtension(certificate, CustomSiteUserRole(U8("site")));
    EXPECT_EQ(GetKIVClientCertificateVersion(certificate), 1u);
    EXPECT_TRUE(GrantsRole(certificate, CustomSiteUserRole(U8("site"))));
}
