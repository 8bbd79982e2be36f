// The static-file road's count of file answers, on a real loopback port: each answer holds a unit of it from
// its queueing to its end, and past MaxFileTransfers the next file is answered 503.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../ServerFixture.h"
#include "http/server/static/StaticFileHandler.h"

namespace {

std::string Get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: t\r\n\r\n"; }

// The unit comes back however the answer ends: written whole, or its client gone while it was being written.
TEST(FileTransfersTest, AnAnswerHoldsItsUnitUntilItEndsAndTheOnePastTheLimitIs503)
{
    LoggerScope log;
    TempDir root;
    // Far more than the socket buffers of both ends hold: unread, its answer stays in the pool.
    const std::string big(32 * 1024 * 1024, 'b');
    root.Write("big.bin", big);
    root.Write("small.txt", "small");
    HTTPServerConfiguration c = TestConfiguration(root.Path());
    c.MaxFileTransfers = 1;
    RunningServer server(c);
    StaticFileHandler& files = server.Server().StaticFiles();
    for (const bool readWhole : {true, false}) {
        SCOPED_TRACE(readWhole ? "read whole" : "client gone");
        auto holder = std::make_unique<Client>(server.Port());
        holder->Send(Get("/big.bin"));
        ASSERT_TRUE(Eventually([&] { return files.FileTransferCount() == 1; }));
        {
            Client refused(server.Port());
            refused.Send(Get("/small.txt"));
            EXPECT_EQ(StatusLine(refused.ReadResponse()).substr(0, 12), "HTTP/1.1 503");
        }
        EXPECT_EQ(1u, files.FileTransferCount());
        if (readWhole)
            EXPECT_EQ(Body(holder->ReadResponse()).size(), big.size());
        else
            holder.reset();
        ASSERT_TRUE(Eventually([&] { return files.FileTransferCount() == 0; }));
        Client served(server.Port());
        served.Send(Get("/small.txt"));
        EXPECT_EQ(Body(served.ReadResponse()), "small");
    }
}

}  // namespace
