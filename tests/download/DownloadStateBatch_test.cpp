// Batches of download-state changes on real SQLite files: one commit for many changes, seen by other
// connections only once committed, kept when the scope ends by an exception, and lost whole (the rows keep
// their earlier states, which start-up takes up again) when the process dies before the commit.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "DownloadStateFixture.h"
#include "DownloadTestSupport.h"
#include "download/DownloadStateBatch.h"

using namespace downloadtest;

namespace {

class DownloadStateBatchTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeDownloadState(settings, false); }

    // The state another connection sees, -1 without a row.
    int StatusSeenElsewhere(uint32_t index)
    {
        SQLite::AutoDatabase db = OpenSQLiteDatabase(settings.DownloadStateLocation(), TimeInterval(INT64_MAX));
        SQLite::AutoStmt s = SQLite::prepare(db, "select Status from INDEXED_DOWNLOADS where ActionID = 7 and "
                                                 "DownloadIndex = ?1");
        SQLite::bind(s, 1, index);
        SQLite::Stepper step(s);
        return step.HasRow() ? SQLite::column<int32_t>(s, 0) : -1;
    }

    static int CountCommit(void* count)
    {
        ++*static_cast<int*>(count);
        return 0;
    }

    TestDownloadSettings settings;
    ManualClock clock;
};

DownloadRequestTarget Indexed(uint32_t index)
{
    return DownloadRequestTarget::Indexed(7, index, URL(Ref("http://x/f")), SHA1(static_cast<unsigned char>(index)),
                                          10);
}

}  // namespace

TEST_F(DownloadStateBatchTest, ManyChangesAreOneCommitSeenElsewhereOnlyAfterIt)
{
    DownloadState state(settings, clock);
    int commits = 0;
    sqlite3_commit_hook(state.Connection(), &CountCommit, &commits);
    {
        DownloadStateBatch batch(state);
        for (uint32_t i = 1; i <= 50; ++i) {
            state.MarkRequestSubmitted(Indexed(i));
            state.MarkQueued(Indexed(i));
            state.SetSize(7, i, 4096);
        }
        // A forbidden change throws as outside a batch and takes nothing else with it.
        EXPECT_THROW(state.MarkNew(Indexed(1)), InvalidDownloadStateChange);
        EXPECT_EQ(state.GetStatus(Indexed(1)).Value().state, DownloadStatus::QUEUED);
        EXPECT_EQ(StatusSeenElsewhere(1), -1);
        EXPECT_EQ(StatusSeenElsewhere(50), -1);
        EXPECT_EQ(commits, 0);
        batch.Commit();
        EXPECT_EQ(commits, 1);
        EXPECT_EQ(StatusSeenElsewhere(1), DownloadStatus::QUEUED);
        EXPECT_EQ(StatusSeenElsewhere(50), DownloadStatus::QUEUED);
        // After the commit each change is its own transaction again, also before the scope ends.
        state.MarkDownloading(Indexed(2));
        EXPECT_EQ(commits, 2);
        EXPECT_EQ(StatusSeenElsewhere(2), DownloadStatus::DOWNLOADING);
    }
    EXPECT_EQ(commits, 2);
    EXPECT_EQ(state.GetSize(7, 50).Value(), 4096u);
}

TEST_F(DownloadStateBatchTest, AScopeLeftByAnExceptionKeepsWhatWasChanged)
{
    DownloadState state(settings, clock);
    try {
        DownloadStateBatch batch(state);
        state.MarkQueued(Indexed(1));
        state.MarkDownloading(Indexed(1));
        throw std::runtime_error("the pass failed half-way");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(StatusSeenElsewhere(1), DownloadStatus::DOWNLOADING);
    // The connection is out of its batch: another connection can write at once.
    DownloadState other(settings, clock);
    other.MarkCompleted(Indexed(1));
    EXPECT_EQ(StatusSeenElsewhere(1), DownloadStatus::COMPLETED);
}

TEST_F(DownloadStateBatchTest, ADeathBeforeTheCommitLosesTheWholeBatchAndStartUpResumes)
{
    {
        DownloadState state(settings, clock);
        state.MarkQueued(Indexed(1));
        state.MarkQueued(Indexed(2));
    }
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        DownloadState state(settings, clock);
        DownloadStateBatch batch(state);
        state.MarkDownloading(Indexed(1));
        state.MarkCompleted(Indexed(1));
        state.MarkDownloading(Indexed(2));
        state.MarkNew(Indexed(3));
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(StatusSeenElsewhere(1), DownloadStatus::QUEUED);
    EXPECT_EQ(StatusSeenElsewhere(2), DownloadStatus::QUEUED);
    EXPECT_EQ(StatusSeenElsewhere(3), -1);
    InitializeDownloadState(settings, false);
    EXPECT_EQ(StatusSeenElsewhere(1), DownloadStatus::NEW);
    EXPECT_EQ(StatusSeenElsewhere(2), DownloadStatus::NEW);
}
