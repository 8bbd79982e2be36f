// The request writer reads the body-size limit from the relay's settings at each call. Its own program: the
// settings files live under a KIV_ROOT of the test's own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ftw.h>
#include <sys/stat.h>

#include "MailboxTestSupport.h"
#include "http/server/cgi/CGIParameterMgr.h"
#include "mailbox/MailboxRequest.h"
#include "settings/RegistryImplementation.h"

using namespace mailboxtest;

TEST(MailboxRequestSetting, BodySizeLimitIsReadAtEachCall)
{
    TemporaryDirectory root;
    ASSERT_EQ(::setenv("KIV_ROOT", root.Path().c_str(), 1), 0);
    for (const char* dir : {"/var", "/var/opt", "/var/opt/KIVRelay", "/var/opt/KIVClient"})
        ::mkdir((root.Path() + dir).c_str(), 0755);
    WriteFile(root.Path() + "/var/opt/KIVRelay/kivrelay.config", "");
    WriteFile(root.Path() + "/var/opt/KIVClient/kivclient.config", "");

    MailboxRequest request;  // a little over 1 MiB of JSON
    for (uint64_t id = 1; id <= 40000; ++id)
        request.mailboxVersions.emplace_back(1000000000 + id, Version({1, 2, 3}));
    auto setLimit = [](uint32_t megabytes) {
        ASSERT_TRUE(RegistryImplementation::WriteInteger(cConfigurationClient, U8("KIVRelay"), U8("HTTPServer"),
                                                         U8("BodySizeLimit"), megabytes));
    };
    setLimit(1);
    EXPECT_THROW(WriteMailboxRequest(request), HTTPBodySizeLimitReached);
    setLimit(2);
    const size_t length = WriteMailboxRequest(request).Ref().SizeInUnits();
    EXPECT_GT(length, 1048576u);
    EXPECT_LT(length, 2u * 1048576u);
    ::unsetenv("KIV_ROOT");
}
