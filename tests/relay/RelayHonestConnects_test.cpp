// The real relay program beside a flood of connections that reconnect as soon as they are closed, reset or
// refused: an honest address's connects and requests never wait for the kernel to send a segment again (a SYN
// or a request the listener had no room for: a second and more), and every one of its requests is answered.
// Counted on the honest sockets themselves (TCP_INFO), never timed.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <string>

#include "RelayProcess.h"
#include "support/LoopbackCrowds.h"

using namespace relaytest;

// 1,000 connections from one address reconnecting at once, 64 honest ones from another opened in the middle of it:
// each honest connect and request is taken at the first try and every request answered.
TEST(RelayHonestConnects, BesideAReconnectingFloodNeverWaitForARetransmission)
{
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit raised = saved;
    raised.rlim_cur = raised.rlim_max;
    setrlimit(RLIMIT_NOFILE, &raised);
    if (raised.rlim_cur < 4096) GTEST_SKIP() << "the descriptor limit cannot hold the flood";
    ServingRelay relay;
    relay.root.Unset("KIVRelay_HTTPServer_ReadTimeOut");
    relay.root.WriteWebFile("k.bin", std::string(1024, 'k'));
    ASSERT_TRUE(relay.Start()) << relay.Stderr();
    const uint16_t port = relay.Port();
    const std::size_t honest = 64, requests = 20;
    testpeer::HonestRun run;
    uint64_t opened = 0;
    {
        testpeer::RequesterOptions options;
        options.path = "/k.bin";
        options.reconnect = true;
        options.maxOpens = 20000000;
        testpeer::Requesters flood(port, 2, 1000, options);
        ASSERT_TRUE(stub::WaitUntil([&] { return flood.Opened() >= 5000; }, cPatienceSeconds));
        run = testpeer::HonestTurns(port, 3, honest, requests, "/k.bin", 1024, cPatience);
        opened = flood.Opened();
    }
    setrlimit(RLIMIT_NOFILE, &saved);
    RecordProperty("flood_opened", std::to_string(opened));
    EXPECT_EQ(run.connected, honest);
    EXPECT_EQ(run.answered, honest * requests);
    EXPECT_EQ(run.retransmitting, 0u) << run.retransmitting << " of " << honest
                                      << " honest connections had a segment sent again; the flood opened " << opened;
}
