// How a road to the parent says that the parent fails it: once while the same failure repeats, again at once for
// another failure or after a success, and shown (for the diagnostics page) from the first failure to the success.

#include <gtest/gtest.h>

#include "http/client/RelayUpstreamHooks.h"

namespace {

Instant At(int64_t seconds) { return Instant(1800000000LL * 1000000 + seconds * 1000000); }

}  // namespace

TEST(ParentRoad, SaysARepeatedFailureOnceAndShowsItUntilTheParentAnswers)
{
    ParentRoad reports("Reports");
    ParentRoad uploads("Uploads");
    EXPECT_TRUE(ParentRoad::FailingRoads().empty());

    int said = 0;
    for (int64_t second = 0; second < 300; second += 15)
        said += uploads.Failed("curl 7", "uploading to the parent failed (from _KIVRelay_UploadManager_ParentRelayHost)",
                               At(second)) ? 1 : 0;
    EXPECT_EQ(said, 1);
    std::vector<ParentRoad::Failing> failing = ParentRoad::FailingRoads();
    ASSERT_EQ(failing.size(), 1u);
    EXPECT_EQ(failing[0].road, "Uploads");
    EXPECT_EQ(failing[0].failures, 20u);
    EXPECT_EQ(failing[0].since, At(0));
    EXPECT_EQ(failing[0].line, "uploading to the parent failed (from _KIVRelay_UploadManager_ParentRelayHost)");

    // Another failure is said at once; the same one again ten minutes after it was last said.
    EXPECT_TRUE(uploads.Failed("status 503", "busy", At(301)));
    EXPECT_FALSE(uploads.Failed("status 503", "busy", At(500)));
    EXPECT_TRUE(uploads.Failed("status 503", "busy", At(901)));

    EXPECT_TRUE(reports.Failed("curl 7", "reports", At(902)));
    EXPECT_EQ(ParentRoad::FailingRoads().size(), 2u);

    // The parent answers: no longer shown, and the next failure is said at once and counted afresh.
    uploads.Succeeded();
    failing = ParentRoad::FailingRoads();
    ASSERT_EQ(failing.size(), 1u);
    EXPECT_EQ(failing[0].road, "Reports");
    EXPECT_TRUE(uploads.Failed("status 503", "busy", At(903)));
    failing = ParentRoad::FailingRoads();
    ASSERT_EQ(failing.size(), 2u);
    EXPECT_EQ(failing[1].failures, 1u);
    EXPECT_EQ(failing[1].since, At(903));
}

TEST(ParentAnswer, ListenersHearTheFirstAnswerAfterARoadAwaitedIt)
{
    struct Counting : ParentAnswerListener {
        void ParentAnswered() override { ++heard; }
        int heard = 0;
    } listener;
    AddParentAnswerListener(listener);
    NoteParentAnswered();
    EXPECT_EQ(listener.heard, 0);
    AwaitParentAnswer();
    NoteParentAnswered();
    NoteParentAnswered();
    EXPECT_EQ(listener.heard, 1);
    RemoveParentAnswerListener(listener);
    AwaitParentAnswer();
    NoteParentAnswered();
    EXPECT_EQ(listener.heard, 1);
}
