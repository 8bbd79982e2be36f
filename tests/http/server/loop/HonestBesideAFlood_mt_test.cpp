// The server on a real loopback port beside a flood of connections from one address that reconnect as soon as they
// are closed, reset or refused: another address's kept-alive clients are each served in their turn. Counted, never
// timed: for each honest request, how many answers the other honest connections had while it waited, and on each
// honest socket, whether the kernel sent a segment again (TCP_INFO).

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <string>

#include "../ServerFixture.h"
#include "support/LoopbackCrowds.h"

// 1,000 connections from 127.0.0.2 asking again and again and reconnecting at once, 64 honest ones from 127.0.0.3
// opened in the middle of it. The loop reads at most a share of a pass's ready connections of each address; one
// left for a later pass once must not be left pass after pass (the others of its address, answered meanwhile, are
// ready again before it). Round the loop each honest connection has its turn: while one waits for an answer each
// other has a few at most, never hundreds.
TEST(HonestBesideAFlood, EveryHonestConnectionIsReadInItsTurnAndNoneWaitsForARetransmission)
{
    LoggerScope log;
    TempDir root;
    root.Write("k.bin", std::string(1024, 'k'));
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit raised = saved;
    raised.rlim_cur = raised.rlim_max;
    setrlimit(RLIMIT_NOFILE, &raised);
    if (raised.rlim_cur < 4096) GTEST_SKIP() << "the descriptor limit cannot hold the flood";
    testpeer::HonestRun run;
    uint64_t opened = 0;
    const std::size_t honest = 64, requests = 200;
    {
        RunningServer server(TestConfiguration(root.Path()));
        testpeer::RequesterOptions options;
        options.path = "/k.bin";
        options.reconnect = true;
        testpeer::Requesters flood(server.Port(), 2, 1000, options);
        ASSERT_TRUE(Eventually([&] { return flood.Answered() >= 2000 && flood.Opened() >= 1500; }));
        // 12,800 requests beside the flood: under ThreadSanitizer with every core busy a minute is not enough.
        run = testpeer::HonestTurns(server.Port(), 3, honest, requests, "/k.bin", 1024,
                                    std::chrono::milliseconds(4 * cPatienceMs));
        opened = flood.Opened();
    }
    setrlimit(RLIMIT_NOFILE, &saved);
    RecordProperty("most_passed_by", std::to_string(run.mostPassedBy));
    RecordProperty("flood_opened", std::to_string(opened));
    EXPECT_EQ(run.connected, honest);
    EXPECT_EQ(run.answered, honest * requests);
    EXPECT_EQ(run.retransmitting, 0u) << run.retransmitting << " of " << honest
                                      << " honest connections had a segment sent again; the flood opened " << opened;
    // Served in turn, the 63 others have one or two answers each while a request waits; passed over again and
    // again, thousands.
    EXPECT_LE(run.mostPassedBy, 16 * (honest - 1)) << "the flood opened " << opened;
}
