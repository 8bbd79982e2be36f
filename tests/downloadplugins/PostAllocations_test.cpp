// What a download request asks of the heap: reading a post and deciding its targets, when they are cached and
// their rows known, costs the same few allocations for a thousand targets as for ten, not some for each target
// (a target's hash list, URL and row key were each a heap object of their own). Counted by replacing the
// global operator new (support/CountingOperatorNew.h), so this file is a program of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "core/DataReader.h"
#include "crypto/HashAlgorithmNames.h"
#include "download/DownloadPlugInServerTest.h"
#include "download/DownloadRequestPlugIn.h"
#include "download/DownloadRequestText.h"
#include "support/CountingOperatorNew.h"

using namespace downloadtest;

namespace {

std::string Line(unsigned i, const std::string& sha1Hex, unsigned size)
{
    return "aid=" + std::to_string(i + 1) + ",index=null,sha1=" + sha1Hex + ",size=" + std::to_string(size) +
           ",url=http%3A%2F%2Fsource.example%2F" + std::to_string(i) + "\n";
}

}  // namespace

// The storage grows by doubling (a few blocks more for a hundred times the targets); the lines are read where
// they lie in the body's pieces.
TEST(PostAllocations, ReadingAPostCostsNoAllocationATarget)
{
    const auto body = [](unsigned targets) {
        std::string text = "0\n";
        for (unsigned i = 0; i < targets; ++i)
            text += Line(i, std::string(40, "0123456789abcdef"[i % 16]), 3);
        return text;
    };
    const std::string few = body(10), many = body(1000);
    PostedTargets posted;
    const auto reading = [&posted](const std::string& text) {
        return AllocationsOf([&] {
            ConstDataReader reader(ConstData(text.data(), text.size()));
            ReadDownloadRequest(reader, posted);
        });
    };
    reading(few);
    const unsigned long fewAllocations = reading(few);
    EXPECT_EQ(posted.Size(), 10u);
    PostedTargets fresh;
    const unsigned long manyAllocations = AllocationsOf([&] {
        ConstDataReader reader(ConstData(many.data(), many.size()));
        ReadDownloadRequest(reader, fresh);
    });
    ASSERT_EQ(fresh.Size(), 1000u);
    // Three lists (the targets, their hashes, their URLs) doubling up to a thousand: about 11 blocks each.
    EXPECT_LE(manyAllocations, 48u) << "for 1,000 targets";
    // Read again into storage that has grown, a post costs nothing more than its cut lines' copy.
    EXPECT_LE(fewAllocations, 2u);
    reading(many);
    EXPECT_LE(reading(many), 2u);
}

class PostDecisionAllocations : public DownloadPlugInServerTest {};

// A post about cached files whose rows are known: read, decided and answered, a thousand targets cost no more
// blocks than a hundred but for the doubling of the post's storage.
TEST_F(PostDecisionAllocations, DecidingCachedKnownTargetsCostsNoAllocationATarget)
{
    constexpr unsigned cTargets = 1000;
    std::vector<std::string> lines;
    {
        DownloadState writer(settings);
        for (unsigned i = 0; i < cTargets; ++i) {
            const std::string content = "content " + std::to_string(i);
            const std::string path = settings.Path("to-cache");
            std::ofstream(path, std::ios::binary) << content;
            const MappedOpenSSLHashValue digests(FileLocation(FixtureText(path)), NullOr<OpenSSLHashValue>());
            cache->MoveIntoCache(FileLocation(FixtureText(path)), digests);
            lines.push_back(Line(i, digests.GetSHA1().AsHexString(), unsigned(content.size())));
            const DownloadRequestTarget target = TextToDownloadRequestTarget(
                UStringRef<UTF8>(reinterpret_cast<const unsigned char*>(lines.back().data()),
                                 reinterpret_cast<const unsigned char*>(lines.back().data()) + lines.back().size() - 1));
            writer.MarkQueued(target);
            writer.MarkCompleted(target);
        }
    }
    DownloadState state(settings);
    const auto post = [&](unsigned targets) {
        std::string body = "0\n";
        for (unsigned i = 0; i < targets; ++i)
            body += lines[i];
        return body;
    };
    const auto decide = [&](const std::string& body, unsigned targets) {
        PostedTargets posted;
        std::string answer;
        const unsigned long allocations = AllocationsOf([&] {
            ConstDataReader reader(ConstData(body.data(), body.size()));
            ReadDownloadRequest(reader, posted);
            DownloadRequestProcessor processor([&]() -> DownloadState& { return state; }, *cache,
                                               manager->Availability());
            processor.ProcessAll(posted);
            EXPECT_EQ(processor.Responses().size(), targets);
            for (const DownloadResponse& response : processor.Responses())
                EXPECT_EQ(response.status, DownloadResponse::Available);
            EXPECT_TRUE(processor.Record().empty());
            EXPECT_TRUE(processor.Upstream().empty());
            answer = DownloadResponseBody(processor.Responses());
        });
        EXPECT_EQ(std::count(answer.begin(), answer.end(), '\n'), long(targets) + 1);
        return allocations;
    };
    const std::string hundred = post(100), thousand = post(cTargets);
    // The first rounds find the files and the rows, and remember them.
    decide(thousand, cTargets);
    const unsigned long few = decide(hundred, 100);
    const unsigned long many = decide(thousand, cTargets);
    EXPECT_LE(many, few + 16) << few << " for 100 targets";
}
