// The contract of the download manager's workers, shown with their doubles: the call returns at once, the
// work runs on a thread of the caller's group, and that thread ends with StopRequest once the caller's flag
// is set.

#include <gtest/gtest.h>

#include "DownloadTestSupport.h"
#include "DownloadWorkerDoubles.h"

using namespace downloadtest;

TEST(DownloadWorkers, WorkRunsInTheCallersGroupUntilTheStopFlag)
{
    StopWaiter waiter;
    FakeUpstreamDownloadRequester upstream([&](const std::vector<DownloadRequestTarget>&, ThreadInterruptor& stop) {
        waiter(stop);
    });
    FakeDownloader downloader([&](const DownloadRequestTarget&, const FileLocation&, ThreadInterruptor& stop) {
        waiter(stop);
    });
    ThreadGroup threads;
    ThreadInterruptor stop;

    std::vector<DownloadRequestTarget> batch{DownloadRequestTarget::URLRequest(1), DownloadRequestTarget::URLRequest(2)};
    upstream.Request(batch, threads, stop);
    batch.clear();  // the worker holds its own copy
    const DownloadRequestTarget target = DownloadRequestTarget::Indexed(1, 1, URL(U8("u")), SHA1(1), uint64_t(3));
    downloader.StartDownload(target, FileLocation(U8("/progress/indexed_1_1")), threads, stop);
    waiter.WaitUntilWaiting(2);
    EXPECT_EQ(threads.NumberOfActiveThreads(), 2u);

    ASSERT_EQ(upstream.Batches().size(), 1u);
    EXPECT_EQ(upstream.Batches()[0].size(), 2u);
    ASSERT_EQ(downloader.Calls().size(), 1u);
    EXPECT_EQ(downloader.Calls()[0].target, target);
    EXPECT_EQ(Str(downloader.Calls()[0].progressFile.PathRef()), "/progress/indexed_1_1");

    *stop.stop.Acquire() = true;
    waiter.Poke();
    threads.JoinAll();
    EXPECT_EQ(waiter.Stopped(), 2u);
    EXPECT_THROW(stop.ThrowOnStopRequest(), StopRequest);
    *stop.stop.Acquire() = false;
    EXPECT_NO_THROW(stop.ThrowOnStopRequest());
}
