// Digests of uploads kept up on worker threads as ranges are appended to a real file: the finish gives what
// reading the whole file gives, for SHA-1 and SHA-256 (with its SHA-1 beside it), without reading the file
// again; a file not followed from its first byte, a gap, a repeated range, a size other than what was given
// or a file gone before it was read give nothing, so that the caller reads the file itself; the uploads
// followed are bounded.

#include "ResultsTestSupport.h"
#include "UploadTestSupport.h"

#include "crypto/EVPInitializer.h"
#include "crypto/OpenSSLHashReceiver.h"
#include "results/RunningUploadDigests.h"

#include <unistd.h>

#include <fstream>

using namespace resultstest;
using namespace uploadtest;

namespace {

class RunningUploadDigestsTest : public ResultsTest {
protected:
    void SetUp() override
    {
        ResultsTest::SetUp();
        StartOpenSSL();
    }
    // Appends the content's bytes [begin, end) to the file, as an upload's chunk does, and gives the range.
    void Append(RunningUploadDigests& digests, const std::string& name, const std::string& content, int32_t nid,
                uint64_t begin, uint64_t end)
    {
        std::ofstream(Path(name), std::ios::binary | std::ios::app) << content.substr(begin, end - begin);
        digests.Appended(Location(name), nid, begin, end);
    }
};

constexpr int32_t kSHA1 = 64;
constexpr int32_t kSHA256 = 672;

}  // namespace

TEST_F(RunningUploadDigestsTest, AFileFollowedFromItsFirstByteIsNotReadAgain)
{
    RunningUploadDigests digests(2);
    const std::string content = Pattern(3 * 100000 + 17);
    for (const int32_t nid : {kSHA1, kSHA256}) {
        SCOPED_TRACE(nid);
        const std::string name = "upload" + std::to_string(nid);
        const uint64_t before = digests.DigestedBytes();
        for (uint64_t at = 0; at < content.size(); at += 100000)
            Append(digests, name, content, nid, at, std::min<uint64_t>(content.size(), at + 100000));
        const auto finished = digests.Finish(Location(name), content.size());
        ASSERT_TRUE(finished.has_value());
        EXPECT_EQ(finished->expected.AsHexString(), nid == kSHA1 ? SHA1Hex(content) : SHA256Hex(content));
        EXPECT_EQ(finished->expected.GetAlgorithm(), nid);
        EXPECT_EQ(finished->sha1.AsHexString(), SHA1Hex(content));
        EXPECT_EQ(finished->expected, HashFile(Location(name), EVPInitializer::The().Get(nid), 0));
        // Each byte was read once, as it was appended.
        EXPECT_EQ(digests.DigestedBytes() - before, content.size());
        // Finished files are forgotten.
        EXPECT_FALSE(digests.Finish(Location(name), content.size()).has_value());
    }
}

TEST_F(RunningUploadDigestsTest, WhatWasNotGivenInOrderFromTheFirstByteGivesNothing)
{
    const std::string content = Pattern(3000);
    struct Case {
        const char* what;
        std::vector<std::pair<uint64_t, uint64_t>> ranges;
        uint64_t finishedAt;
    };
    const Case cases[] = {
        {"begun past the first byte", {{1000, 2000}, {2000, 3000}}, 3000},
        {"a gap", {{0, 1000}, {2000, 3000}}, 3000},
        {"a range given twice", {{0, 1000}, {0, 1000}, {1000, 2000}}, 3000},
        {"a finish short of what was given", {{0, 1000}, {1000, 3000}}, 2000},
        {"a finish past what was given", {{0, 1000}, {1000, 2000}}, 3000},
    };
    RunningUploadDigests digests(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = std::string("case") + std::to_string(&c - cases);
        for (const auto& range : c.ranges) Append(digests, name, content, kSHA1, range.first, range.second);
        EXPECT_FALSE(digests.Finish(Location(name), c.finishedAt).has_value());
    }

    // Forgotten, or gone before the worker read it.
    Append(digests, "forgotten", content, kSHA1, 0, 3000);
    digests.Forget(Location("forgotten"));
    EXPECT_FALSE(digests.Finish(Location("forgotten"), 3000).has_value());
    RunningUploadDigests late(1);
    WriteFile(Path("gone"), content);
    ::unlink(Path("gone").c_str());
    late.Appended(Location("gone"), kSHA1, 0, 3000);
    EXPECT_FALSE(late.Finish(Location("gone"), 3000).has_value());

    // A new upload of the same file starts again at its first byte.
    ::unlink(Path("case1").c_str());
    Append(digests, "case1", content, kSHA1, 0, 3000);
    const auto again = digests.Finish(Location("case1"), 3000);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->expected.AsHexString(), SHA1Hex(content));
}

// Uploads whose senders gave up are never finished: when more are in progress than are followed, the one
// appended to longest ago goes, and the newest are followed.
TEST_F(RunningUploadDigestsTest, NoMoreFilesAreFollowedThanAskedAndTheStalestGoes)
{
    RunningUploadDigests digests(1, 2);
    const std::string content = Pattern(1000);
    Append(digests, "a", content, kSHA1, 0, 500);
    Append(digests, "b", content, kSHA1, 0, 500);
    Append(digests, "a", content, kSHA1, 500, 1000);
    Append(digests, "c", content, kSHA1, 0, 500);  // pushes out b
    Append(digests, "b", content, kSHA1, 500, 1000);
    Append(digests, "c", content, kSHA1, 500, 1000);
    EXPECT_TRUE(digests.Finish(Location("a"), 1000).has_value());
    EXPECT_FALSE(digests.Finish(Location("b"), 1000).has_value());
    EXPECT_TRUE(digests.Finish(Location("c"), 1000).has_value());
}
