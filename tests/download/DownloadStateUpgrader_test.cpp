// The conversion of the older download-state layout over real folders and a real state file: scripted old
// action folders in the content folder and request files in the inbox, converted into rows and removed.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "crypto/HashAlgorithmNames.h"
#include "crypto/OpenSSLInitialization.h"
#include "download/DownloadRequestFile.h"
#include "download/DownloadStateFixture.h"
#include "download/DownloadStateUpgrader.h"
#include "logging/RecordingLogWriter.h"
#include "platform/FileOperations.h"

using namespace downloadtest;

namespace {

// 64 hex digits, the length of a SHA-256 digest.
const std::string kHex(64, 'c');

URL Url(const std::string& text) { return URL(FixtureText(text)); }

class UpgraderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitializeOpenSSL(false); }
    void SetUp() override
    {
        InitializeDownloadState(settings, false);
        // Also creates downloads, the content folder above the cache. Folder needs it, as mkdir
        // makes only the last part of a path.
        CreateDirectoryTree(settings.DownloadCacheLocation());
        CreateDirectoryTree(Loc("inbox"));
        cache = std::make_unique<DownloadCache>(settings.DownloadCacheLocation(),
                                                settings.DownloadCacheDatabaseLocation(), 1 << 30,
                                                86400 * TimeInterval::Second());
    }
    FileLocation Loc(const std::string& name) const { return FileLocation(FixtureText(settings.Path(name))); }
    std::string Content(const std::string& name) const { return settings.Path("downloads/" + name); }
    // The stream is a temporary, closed at the end of the statement, so the text is written out
    // before the upgrader reads the file.
    static void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    static bool Exists(const std::string& path)
    {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0;
    }
    // Carries neither digest nor size, so those found in a row later must come from the old folder
    // or the cache.
    static DownloadRequestTarget Target(ActionID action, uint32_t index)
    {
        return DownloadRequestTarget::Indexed(action, index, Url("http://s.example.test/" + std::to_string(index)),
                                              NullOr<OpenSSLHashValue>(), NullOr<uint64_t>());
    }
    static std::string RequestFile(ActionID action)
    {
        const AutoUString<UTF8> text = WriteDownloadRequestFile(action, {Target(action, 1), Target(action, 2)});
        return FixtureString(text.Ref());
    }
    // An old action folder holding its request file and the named entries.
    void Folder(ActionID action, const std::vector<std::pair<std::string, std::string>>& entries, bool request = true)
    {
        const std::string folder = Content(std::to_string(action));
        // A failed ASSERT here leaves only this helper; the calling test goes on.
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        if (request) Write(folder + "/dl_" + std::to_string(action), RequestFile(action));
        for (const auto& entry : entries) Write(folder + "/" + entry.first, entry.second);
    }
    NullOr<DownloadStatus> Status(const DownloadRequestTarget& target) { return DownloadState(settings).GetStatus(target); }
    std::unique_ptr<DownloadStateUpgrader> Upgrader()
    {
        return std::make_unique<DownloadStateUpgrader>(settings, *cache, Loc("inbox"), stop);
    }

    // Declared first and so destroyed last: the directory is removed only after the cache has
    // gone.
    TestDownloadSettings settings;
    UnixPlatform::Event stop;
    std::unique_ptr<DownloadCache> cache;
};

}  // namespace

TEST_F(UpgraderTest, ACompletedFolderBecomesCompletedRowsWithTheCachedDigestAndSize)
{
    // The entry 0 marks the action as completed. The second name reads as algorithm, index and
    // digest, so only target 1 has a digest, and target 2 ends with neither hash nor size.
    Folder(123, {{"0", ""}, {"sha256_1_" + kHex, ""}});
    // The cached file is named by the digest alone, and its 1234 bytes are where the size in the
    // row comes from.
    Write(settings.Path("downloads/sha1/" + kHex), std::string(1234, 'x'));
    const auto upgrader = Upgrader();
    upgrader->DoWork();

    const DownloadState state(settings);
    EXPECT_EQ(state.GetStatus(Target(123, 1)).Value().state, DownloadStatus::COMPLETED);
    EXPECT_EQ(state.GetStatus(Target(123, 2)).Value().state, DownloadStatus::COMPLETED);
    const NullOr<OpenSSLHashValue> hash = state.GetHash(123, 1, NullOrRef<bool>());
    ASSERT_FALSE(hash.IsNull());
    EXPECT_EQ(hash.Value(), MakeOpenSSLHashValueFromHex(ConstData(kHex.data(), kHex.size()), kNID_sha256));
    EXPECT_EQ(state.GetSize(123, 1).Value(), 1234u);
    EXPECT_TRUE(state.GetHash(123, 2, NullOrRef<bool>()).IsNull());
    EXPECT_TRUE(state.GetSize(123, 2).IsNull());
    EXPECT_EQ(state.GetStatus(DownloadRequestTarget::URLRequest(123)).Value().state, DownloadStatus::COMPLETED);
    EXPECT_FALSE(Exists(Content("123")));

    // That call converted something: the next looks again, finds nothing and ends the conversion.
    EXPECT_TRUE(upgrader->MoreWork());
    upgrader->DoWork();
    EXPECT_FALSE(upgrader->MoreWork());
    // A folder of the kind converted above: once the conversion has ended, a further call must
    // pass over it.
    Folder(124, {{"0", ""}});
    upgrader->DoWork();
    EXPECT_TRUE(Exists(Content("124")));  // until the next start
}

TEST_F(UpgraderTest, FailedFoldersPendingOrNotAndTheDigestsTheyName)
{
    const std::string sha1(40, 'd');
    // No entry 0, so the action failed. The text of lastFailure becomes the message of both rows,
    // and pending leaves the retry count at 0.
    Folder(5, {{"pending", ""}, {"lastFailure", "the mirror timed out"}, {"sha1_2_" + sha1, ""}});
    // With the request file alone there is no message, and without pending the count is set to
    // 4294967295, the largest 32-bit value, which no retry limit exceeds.
    Folder(6, {});
    Folder(7, {{"0", ""}, {"sha1_1_" + sha1, ""}, {"sha256_1_" + kHex, ""}});
    Upgrader()->DoWork();

    for (uint32_t index : {1u, 2u}) {
        const NullOr<DownloadStatus> pending = Status(Target(5, index));
        ASSERT_FALSE(pending.IsNull());
        EXPECT_EQ(pending.Value().state, DownloadStatus::FAILED);
        EXPECT_EQ(FixtureString(pending.Value().error.Value().message.Ref()), "the mirror timed out");
        EXPECT_EQ(pending.Value().error.Value().code, DownloadError::Generic);
        EXPECT_EQ(pending.Value().retryCount, 0u);  // retried when due

        const NullOr<DownloadStatus> given = Status(Target(6, index));
        EXPECT_EQ(given.Value().state, DownloadStatus::FAILED);
        EXPECT_EQ(FixtureString(given.Value().error.Value().message.Ref()), "");
        EXPECT_EQ(given.Value().retryCount, 4294967295u);
    }
    const DownloadState state(settings);
    EXPECT_EQ(state.GetHash(7, 1, NullOrRef<bool>()).Value().GetAlgorithm(), kNID_sha256);  // SHA-256 wins
    EXPECT_TRUE(state.GetSize(7, 1).IsNull());  // not in the cache
    for (const char* gone : {"5", "6", "7"}) EXPECT_FALSE(Exists(Content(gone))) << gone;
}

TEST_F(UpgraderTest, WhatIsNotAnActionFolderStaysAndABrokenOneGoesLogged)
{
    Folder(123, {{"0", ""}}, false);  // no request file
    ASSERT_EQ(::mkdir(Content("12a").c_str(), 0755), 0);
    Write(Content("125"), "a plain file");
    Write(Content("4294967296"), "");
    // 4294967297 is 2^32 + 1 and would become action 1 if it were cut to 32 bits, so the name has
    // to be refused as a whole.
    ASSERT_EQ(::mkdir(Content("4294967297").c_str(), 0755), 0);
    RecordingLogWriter log({"critical"});
    {
        LoggingScope logging(log);
        Upgrader()->DoWork();
    }
    EXPECT_FALSE(Exists(Content("123")));
    EXPECT_TRUE(Status(DownloadRequestTarget::URLRequest(123)).IsNull());
    EXPECT_TRUE(Exists(Content("12a")));
    EXPECT_TRUE(Exists(Content("125")));
    EXPECT_TRUE(Exists(Content("4294967297")));
    const std::vector<std::string> lines = log.Lines();
    // Names that are no action folder are passed over silently; only the folder without a request
    // file is reported.
    ASSERT_EQ(lines.size(), 1u);
    // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
    // reason after it open.
    EXPECT_EQ(lines[0].rfind("critical|Download state upgrade: could not convert " + Content("123") + ": ", 0), 0u)
        << lines[0];
}

TEST_F(UpgraderTest, InboxRequestFiles)
{
    // Action 77 already has a row, so its inbox file is removed without being converted: the text
    // is no request file, and no indexed rows appear.
    DownloadState(settings).MarkCompleted(DownloadRequestTarget::URLRequest(77));
    Write(settings.Path("inbox/dl_77"), "not a request file");
    Write(settings.Path("inbox/dl_78"), RequestFile(78));
    // No action number follows dl_, so the file stays although its content is a proper request
    // file.
    Write(settings.Path("inbox/dl_x"), RequestFile(79));
    Upgrader()->DoWork();
    EXPECT_FALSE(Exists(settings.Path("inbox/dl_77")));
    EXPECT_TRUE(DownloadState(settings).GetIndexedDownloads(77, NullOrRef<bool>()).empty());
    EXPECT_FALSE(Exists(settings.Path("inbox/dl_78")));
    // The indexed targets are still to be fetched and start as NEW, while the URL request that
    // delivered the file counts as done.
    EXPECT_EQ(Status(Target(78, 2)).Value().state, DownloadStatus::NEW);
    EXPECT_EQ(Status(DownloadRequestTarget::URLRequest(78)).Value().state, DownloadStatus::COMPLETED);
    EXPECT_TRUE(Exists(settings.Path("inbox/dl_x")));
}

TEST_F(UpgraderTest, AStopEndsTheSliceAfterTheFolderAtHand)
{
    Folder(1, {{"0", ""}});
    Folder(2, {{"0", ""}});
    Write(settings.Path("inbox/dl_78"), RequestFile(78));
    // Set before the work begins, and one folder is converted all the same: the stop is obeyed
    // between folders, not ahead of the first. The second folder and the inbox are left, and
    // MoreWork stays true.
    stop.SetEvent();
    const auto upgrader = Upgrader();
    upgrader->DoWork();
    EXPECT_FALSE(Exists(Content("1")));
    EXPECT_TRUE(Exists(Content("2")));
    EXPECT_TRUE(Exists(settings.Path("inbox/dl_78")));
    EXPECT_TRUE(upgrader->MoreWork());
}
