// The download mirror answering real GETs through an HTTP server on a loopback port, over a real
// download-state file, cache and settings file.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "crypto/HashAlgorithmNames.h"
#include "crypto/OpenSSLInitialization.h"
#include "download/DownloadRequestFile.h"
#include "download/DownloadPlugInServerTest.h"
#include "download/DownloadStateFixture.h"
#include "downloadplugins/DownloadMirrorPlugIn.h"
#include "downloadplugins/DownloadVerification.h"
#include "http/server/plugin/HTTPPlugInRegistry.h"
#include "http/server/loop/HTTPServer.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/loop/ServerSocket.h"
#include "platform/FileOperations.h"
#include "settings/SettingValueFunctions.h"
#include "support/HTTPTestClient.h"

using namespace downloadtest;

namespace {

const std::string k40(40, 'a');
const std::string k64(64, 'B');

TEST(DownloadURLInfoTest, PathsBelowTheBase)
{
    const std::vector<std::pair<std::string, DownloadURLInfo::Kind>> cases = {
        {"/qvmirror/downloads/sha1/" + k40, DownloadURLInfo::Dynamic},
        {"/qvmirror/downloads/sha1/" + k40.substr(1), DownloadURLInfo::Invalid},
        {"/qvmirror/downloads/sha1/" + k40.substr(1) + "g", DownloadURLInfo::Invalid},
        {"/qvmirror/downloads/SHA256/" + k64, DownloadURLInfo::Dynamic},
        {"/qvmirror/downloads/sha256/" + k40, DownloadURLInfo::Invalid},
        {"/QVMIRROR/downloads/sha256/" + k64, DownloadURLInfo::Invalid},
        {"/qvmirror/downloads/md5/abc", DownloadURLInfo::Invalid},  // odd length: names no file
        {"/qvmirror/downloads/md5/abcd", DownloadURLInfo::Dynamic},
        {"/qvmirror/downloads//rsa-sha1/" + k40, DownloadURLInfo::Dynamic},
        {"/qvmirror/downloads/42/dl_42", DownloadURLInfo::URLRequest},
        {"/qvmirror/downloads/42/dl_42_anything", DownloadURLInfo::URLRequest},
        {"/qvmirror/downloads/42/dl_43", DownloadURLInfo::Invalid},
        {"/qvmirror/downloads/0/dl_0", DownloadURLInfo::Invalid},
        {"/qvmirror/downloads/42/3/anything", DownloadURLInfo::Indexed},
        {"/qvmirror/downloads/42/0", DownloadURLInfo::Indexed},
        {"/qvmirror/downloads/42", DownloadURLInfo::Invalid},
        {"/qvmirror/downloads/4294967296/1", DownloadURLInfo::Invalid},
        {"/qvmirror/downloads", DownloadURLInfo::Invalid},
        {"/qvmirror/other/42/1", DownloadURLInfo::Invalid},
        {"/index.html", DownloadURLInfo::Invalid},
    };
    const CopiedURLPath base(U8("/qvmirror/downloads"));
    for (const auto& c : cases) {
        const CopiedURLPath path(FixtureText(c.first));
        EXPECT_EQ(DownloadURLInfo(path, base).GetKind(), c.second) << c.first;
    }
    const DownloadURLInfo indexed(CopiedURLPath(U8("/qvmirror/downloads/42/3/x")), base);
    EXPECT_EQ(indexed.Action(), 42u);
    EXPECT_EQ(indexed.Index(), 3u);
    EXPECT_THROW(indexed.Hash(), NoSuchDownloadURLComponent);
    const DownloadURLInfo request(CopiedURLPath(U8("/qvmirror/downloads/7/dl_7")), base);
    EXPECT_THROW(request.Index(), NoSuchDownloadURLComponent);
    const DownloadURLInfo dynamic(CopiedURLPath(FixtureText("/qvmirror/downloads/sha1/" + k40)), base);
    EXPECT_EQ(dynamic.Hash().AsHexString(), k40);
}

OpenSSLHashValue Sha1Of(char digit)
{
    const std::string hex(40, digit);
    return MakeOpenSSLHashValueFromHex(ConstData(hex.data(), hex.size()), kNID_sha1);
}

// One GET from 127.0.0.2 (a child relay); everything until the server closes.
std::string Get(uint16_t port, const std::string& path, const std::string& extra = "")
{
    return testpeer::ExchangeUntilClosed(
        port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra + "\r\n", "127.0.0.2");
}

using testpeer::BodyOf;

bool HasStatus(const std::string& response, int status)
{
    return response.rfind("HTTP/1.1 " + std::to_string(status), 0) == 0;
}

class MirrorTest : public DownloadPlugInServerTest {
protected:
    void SetUp() override
    {
        settings.fromInternet = false;
        DownloadPlugInServerTest::SetUp();
    }
    void StartServer()
    {
        registry.Register(std::make_unique<DownloadMirrorPlugIn>(settings, *cache, *manager));
        DownloadPlugInServerTest::StartServer();
    }
    OpenSSLHashValue CacheFile(const std::string& content)
    {
        const std::string path = settings.Path("to-cache");
        std::ofstream(path, std::ios::binary) << content;
        const MappedOpenSSLHashValue digests(FileLocation(FixtureText(path)), NullOr<OpenSSLHashValue>());
        cache->MoveIntoCache(FileLocation(FixtureText(path)), digests);
        return digests.GetSHA1();
    }
    NullOr<DownloadStatus> Status(const DownloadRequestTarget& target)
    {
        return DownloadState(settings).GetStatus(target);
    }

};

TEST_F(MirrorTest, CachedFileByHashWholeAndByRangeAndMalformedDigestIsAStaticPath)
{
    StartServer();
    const std::string hex = CacheFile("0123456789abcdef").AsHexString();
    const std::string whole = Get(port, "/qvmirror/downloads/sha1/" + hex);
    EXPECT_TRUE(HasStatus(whole, 200)) << whole;
    EXPECT_EQ(BodyOf(whole), "0123456789abcdef");
    const std::string part = Get(port, "/qvmirror/downloads/sha1/" + hex, "Range: bytes=4-7\r\n");
    EXPECT_TRUE(HasStatus(part, 206)) << part;
    EXPECT_EQ(BodyOf(part), "4567");
    EXPECT_TRUE(HasStatus(Get(port, "/qvmirror/downloads/sha1/" + hex.substr(1)), 404));

    // A malformed mirror path is a file of the web root like any other.
    CreateDirectoryTree(FileLocation(FixtureText(settings.Path("qvmirror/downloads/md5"))));
    std::ofstream(settings.Path("qvmirror/downloads/md5/abc")) << "static";
    EXPECT_EQ(BodyOf(Get(port, "/qvmirror/downloads/md5/abc")), "static");
}

TEST_F(MirrorTest, ActionAnswersAOnlyWhenEverythingIsHereElseQueuesItsNeeds)
{
    StartServer();
    const DownloadRequestTarget request = DownloadRequestTarget::URLRequest(42);
    const std::string missing = Get(port, "/qvmirror/downloads/42/0");
    EXPECT_TRUE(HasStatus(missing, 404)) << missing;
    manager->DoWork();
    ASSERT_FALSE(Status(request).IsNull());  // the action's list is asked for
    EXPECT_TRUE(HasStatus(Get(port, "/qvmirror/downloads/42/dl_42"), 404));

    // Action 43 has its list and its one download cached.
    const OpenSSLHashValue hash = CacheFile("payload");
    const DownloadRequestTarget one = DownloadRequestTarget::Indexed(43, 1, URL(U8("http://s/p")), hash, uint64_t(7));
    {
        DownloadState state(settings);
        state.SetIndexedDownloads(43, {one});
        state.MarkQueued(DownloadRequestTarget::URLRequest(43));
        state.MarkCompleted(DownloadRequestTarget::URLRequest(43));
    }
    const std::string all = Get(port, "/qvmirror/downloads/43/0");
    EXPECT_TRUE(HasStatus(all, 200)) << all;
    EXPECT_EQ(BodyOf(all), "A");
    EXPECT_EQ(BodyOf(Get(port, "/qvmirror/downloads/43/1")), "payload");
    const std::string file = Get(port, "/qvmirror/downloads/43/dl_43");
    EXPECT_TRUE(HasStatus(file, 200)) << file;
    EXPECT_NE(file.find("text/plain; charset=UTF-8"), std::string::npos);
    const AutoUString<UTF8> expected = WriteDownloadRequestFile(43, {one});
    EXPECT_EQ(BodyOf(file), FixtureString(expected.Ref()));
}

// The plug-in answers on the server loop: with the download state locked by another connection (a work pass
// committing, say) an action is answered 503 after a short wait instead of stopping the loop, a cached file by
// hash is still served meanwhile, and the same action is answered as usual once the lock is let go.
TEST_F(MirrorTest, ALockedStateIsAnswered503WhileTheLoopServesOthers)
{
    StartServer();
    const std::string hex = CacheFile("still served").AsHexString();
    { DownloadState state(settings); }  // the file and its tables exist
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(settings.Path("state/DownloadState.db").c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    const std::string locked = Get(port, "/qvmirror/downloads/42/0");
    EXPECT_TRUE(HasStatus(locked, 503)) << locked;
    const std::string file = Get(port, "/qvmirror/downloads/sha1/" + hex);
    EXPECT_TRUE(HasStatus(file, 200)) << file;
    EXPECT_EQ(BodyOf(file), "still served");

    ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(holder);
    const std::string free = Get(port, "/qvmirror/downloads/42/0");
    EXPECT_TRUE(HasStatus(free, 404)) << free;
}

TEST_F(MirrorTest, NoSpaceFailureAnswers507AndAnUnknownHashIs404)
{
    StartServer();
    const DownloadRequestTarget request = DownloadRequestTarget::URLRequest(9);
    {
        DownloadState state(settings);
        state.MarkQueued(request);
        state.MarkFailed(request, DownloadError(DownloadError::ActiveDownloadsNoSpace, U8("full")));
    }
    EXPECT_TRUE(HasStatus(Get(port, "/qvmirror/downloads/9/2"), 507));
    EXPECT_TRUE(HasStatus(Get(port, "/qvmirror/downloads/sha256/" + k64), 404));
}

TEST_F(MirrorTest, ActiveDownloadsLimitFromSettings)
{
    struct Case {
        uint32_t megabytes;
        bool lowerAllowed;
        uint64_t bytes;
    };
    for (const Case& c : {Case{100, false, 268435456u}, Case{100, true, 104857600u}, Case{0, false, 0}}) {
        ASSERT_TRUE(SetSettingValueNumeric(U8("_KIVRelay_Download_ActiveDownloadsMaxSizeMB"), c.megabytes));
        ASSERT_TRUE(SetSettingValueBoolean(U8("_KIVRelay_Download_ActiveDownloadsLowerValueAllowed"), c.lowerAllowed));
        // No ActiveDownloads folder: read only when a limit is set.
        if (c.bytes == 0) {
            DownloadMirrorPlugIn plugIn(settings, *cache, *manager);
            EXPECT_EQ(manager->ActiveDownloadsMaximum(), 0u);
            continue;
        }
        EXPECT_ANY_THROW(DownloadMirrorPlugIn(settings, *cache, *manager));
        CreateDirectoryTree(settings.DownloadProgressLocation());
        std::ofstream(settings.Path("ActiveDownloads/a"), std::ios::binary) << std::string(1000, 'x');
        std::ofstream(settings.Path("ActiveDownloads/b"), std::ios::binary) << std::string(24, 'x');
        CreateDirectoryTree(FileLocation(FixtureText(settings.Path("ActiveDownloads/sub"))));
        DownloadMirrorPlugIn plugIn(settings, *cache, *manager);
        EXPECT_EQ(manager->ActiveDownloadsMaximum(), c.bytes) << c.megabytes << " " << c.lowerAllowed;
        EXPECT_EQ(manager->ActiveDownloadsSize(), 1024u);
        std::filesystem::remove_all(settings.Path("ActiveDownloads"));
    }
}

TEST_F(MirrorTest, WhatAnActionStillNeedsWithABudgetAndNoInternetSource)
{
    const DownloadRequestTarget request = DownloadRequestTarget::URLRequest(5);
    bool noSpace = false;
    DownloadState state(settings);
    EXPECT_EQ(IndexedDownloadsToQueue(5, state, false, *manager, noSpace), std::vector<DownloadRequestTarget>{request});

    const DownloadRequestTarget whole = DownloadRequestTarget::Indexed(5, 1, URL(U8("http://s/1")), Sha1Of('1'), uint64_t(3));
    const DownloadRequestTarget sizeless =
        DownloadRequestTarget::Indexed(5, 2, URL(U8("http://s/2")), Sha1Of('2'), NullOr<uint64_t>());
    state.SetIndexedDownloads(5, {whole, sizeless});
    state.MarkQueued(request);
    state.MarkCompleted(request);
    EXPECT_EQ(IndexedDownloadsToQueue(5, state, false, *manager, noSpace),
              (std::vector<DownloadRequestTarget>{whole, sizeless}));  // no budget: everything

    manager->SetActiveDownloadsMaximum(1 << 20);
    EXPECT_EQ(IndexedDownloadsToQueue(5, state, true, *manager, noSpace),
              (std::vector<DownloadRequestTarget>{whole, sizeless}));
    EXPECT_EQ(IndexedDownloadsToQueue(5, state, false, *manager, noSpace),
              (std::vector<DownloadRequestTarget>{request, whole}));
    EXPECT_EQ(state.GetStatus(request).Value().state, DownloadStatus::REQUEST_SUBMITTED);
}

}  // namespace
