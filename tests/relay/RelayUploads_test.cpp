// The real relay program between a client uploading in chunks and a stub parent on a loopback port: what the
// relay's file-upload plug-in receives, its upload manager sends on to the parent and deletes.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "RelayProcess.h"
#include "support/HTTPTestPeer.h"

using namespace relaytest;

namespace {

// A parent that keeps the bytes of each upload and answers with what it holds.
class Parent {
public:
    std::string Host() const { return m_peer.URL(""); }
    std::string Held()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_held;
    }
    std::vector<std::string> Targets()
    {
        std::vector<std::string> targets;
        for (const testpeer::Message& request : m_peer.Requests()) targets.push_back(request.Target());
        return targets;
    }

private:
    std::string Answer(const testpeer::Message& request)
    {
        const std::string target = request.Target();
        const uint64_t start = std::stoull(target.substr(target.find("range=") + 6));
        std::string held;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            if (start == m_held.size()) m_held += request.body;
            held = std::to_string(m_held.size());
        }
        const std::string r = held + ",0,0\r\n";
        return "HTTP/1.1 200 OK\r\nx-kiv-upload-result: Success=" + r + "Content-Length: " +
               std::to_string(9 + r.size()) + "\r\nConnection: close\r\n\r\nSuccess: " + r;
    }

    std::mutex m_mutex;
    std::string m_held;
    // Last: it answers from its own threads until it is gone.
    testpeer::HTTPPeer m_peer{[this](const testpeer::Message& request) { return Answer(request); }};
};

bool Exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// After each listing the upload worker waits 100 times the listing's duration (1 s at least, 100 s at most) before
// its next step, also when the listing found the file: on a loaded machine one slow listing just before the file
// became whole and one that found it may each hold the file back for up to 100 s. The limit for each relay the file
// passes through.
constexpr int kSecondsPerRelay = 210;

}  // namespace

TEST(RelayUploads, AFileUploadedInChunksReachesTheParentWholeAndLeavesTheBuffer)
{
    Parent parent;
    RelayRoot root;
    root.Set("KIVRelay_UploadManager_ParentRelayHost", parent.Host());
    root.WriteSettings();
    RelayProcess relay(root);
    ASSERT_TRUE(WaitForListener(root.Port())) << relay.Stderr();

    std::string content(300000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 7919) >> 3);
    const std::string sha1 = SHA1Hex(content);
    const std::string base = "http://127.0.0.1:" + std::to_string(root.Port()) + "/cgi-bin/qvtrennavar/PostFile.exe?sha1=" + sha1;
    const std::string halves[2] = {content.substr(0, 100000), content.substr(100000)};
    const std::string ranges[2] = {"0,99999,300000", "100000,299999,300000"};
    for (int i = 0; i < 2; ++i) {
        const std::string file = root.Path() + "/chunk" + std::to_string(i);
        FILE* out = std::fopen(file.c_str(), "wb");
        std::fwrite(halves[i].data(), 1, halves[i].size(), out);
        std::fclose(out);
        const CurlResult posted = Curl(root, {"--data-binary", "@" + file, base + "&range=" + ranges[i]});
        EXPECT_EQ(posted.body, i == 0 ? "Success: 100000,0,0\r\n" : "Success: 300000,0,0\r\n") << posted.headers;
    }

    const std::string waiting = root.RelayDir() + "/UploadManagerData/BufferDir/sha1/" + sha1;
    stub::WaitUntil([&] { return parent.Held().size() >= content.size() && !Exists(waiting); }, kSecondsPerRelay);
    EXPECT_EQ(parent.Held(), content);
    EXPECT_FALSE(Exists(waiting));
    const std::vector<std::string> targets = parent.Targets();
    ASSERT_GE(targets.size(), 3u);
    EXPECT_EQ(targets[0], "/cgi-bin/qvtrennavar/postfile.exe?sha1=" + sha1 + "&range=0,199,300000");
    EXPECT_EQ(targets[1], "/cgi-bin/qvtrennavar/postfile.exe?sha1=" + sha1 + "&range=200,131271,300000");

    relay.Signal(SIGTERM);
    EXPECT_EQ(relay.WaitExit(), 0) << relay.Stderr();
}

TEST(RelayUploads, AChildRelaysUploadReachesTheRootThroughItsParentRelay)
{
    Parent root;
    RelayRoot parentRoot;
    parentRoot.Set("KIVRelay_UploadManager_ParentRelayHost", root.Host());
    parentRoot.WriteSettings();
    RelayProcess parentRelay(parentRoot);
    ASSERT_TRUE(WaitForListener(parentRoot.Port())) << parentRelay.Stderr();

    RelayRoot childRoot;
    childRoot.Set("KIVRelay_UploadManager_ParentRelayHost", "http://127.0.0.1:" + std::to_string(parentRoot.Port()));
    childRoot.WriteSettings();
    RelayProcess childRelay(childRoot);
    ASSERT_TRUE(WaitForListener(childRoot.Port())) << childRelay.Stderr();

    std::string content(150000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 31) ^ (i >> 5));
    const std::string sha1 = SHA1Hex(content);
    const std::string file = childRoot.Path() + "/whole";
    FILE* out = std::fopen(file.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), out);
    std::fclose(out);
    const CurlResult posted =
        Curl(childRoot, {"--data-binary", "@" + file,
                         "http://127.0.0.1:" + std::to_string(childRoot.Port()) + "/PostFile?sha1=" + sha1 +
                             "&range=0,149999,150000"});
    EXPECT_EQ(posted.body, "Success: 150000,0,0\r\n") << posted.headers;

    const std::string atParent = parentRoot.RelayDir() + "/UploadManagerData/BufferDir/sha1/" + sha1;
    const std::string atChild = childRoot.RelayDir() + "/UploadManagerData/BufferDir/sha1/" + sha1;
    stub::WaitUntil([&] { return root.Held().size() >= content.size() && !Exists(atParent) && !Exists(atChild); },
                    2 * kSecondsPerRelay);
    EXPECT_EQ(root.Held(), content);
    EXPECT_FALSE(Exists(atChild));
    EXPECT_FALSE(Exists(atParent));

    childRelay.Signal(SIGTERM);
    parentRelay.Signal(SIGTERM);
    EXPECT_EQ(childRelay.WaitExit(), 0) << childRelay.Stderr();
    EXPECT_EQ(parentRelay.WaitExit(), 0) << parentRelay.Stderr();
}

TEST(RelayUploads, AKilledRelayResumesAnUploadAtItsLastAnsweredSize)
{
    Parent parent;
    RelayRoot root;
    root.Set("KIVRelay_UploadManager_ParentRelayHost", parent.Host());
    root.WriteSettings();
    std::string content(200000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 13 + (i >> 9));
    const std::string sha1 = SHA1Hex(content);
    const std::string file = root.Path() + "/chunk";
    auto post = [&](size_t start, size_t end) {
        FILE* out = std::fopen(file.c_str(), "wb");
        std::fwrite(content.data() + start, 1, end - start + 1, out);
        std::fclose(out);
        return Curl(root, {"--data-binary", "@" + file,
                           "http://127.0.0.1:" + std::to_string(root.Port()) + "/PostFile?sha1=" + sha1 + "&range=" +
                               std::to_string(start) + "," + std::to_string(end) + ",200000"})
            .body;
    };
    {
        RelayProcess relay(root);
        ASSERT_TRUE(WaitForListener(root.Port())) << relay.Stderr();
        EXPECT_EQ(post(0, 99999), "Success: 100000,0,0\r\n");
        relay.Signal(SIGKILL);
        relay.WaitExit();
    }
    RelayProcess relay(root);
    ASSERT_TRUE(WaitForListener(root.Port())) << relay.Stderr();
    // A sender that lost the answer repeats the chunk: nothing is appended twice.
    EXPECT_EQ(post(0, 99999), "Success: 100000,0,0\r\n");
    EXPECT_EQ(post(100000, 199999), "Success: 200000,0,0\r\n");
    stub::WaitUntil([&] { return parent.Held().size() >= content.size(); }, kSecondsPerRelay);
    EXPECT_EQ(parent.Held(), content);
    relay.Signal(SIGTERM);
    EXPECT_EQ(relay.WaitExit(), 0) << relay.Stderr();
}

TEST(RelayUploads, AConsoleUploadStartsAgainAfterARestartAndLandsInTheWebRoot)
{
    RelayRoot root;
    root.Set("KIVRelay_UploadManager_AllowConsoleUploads", "1");
    root.Set("KIVRelay_UploadManager_ConsoleUploadAllowedAddresses", "127.0.0.1");
    root.WriteSettings();
    const std::string content(5000, 'c');
    const std::string sha1 = SHA1Hex(content);
    const std::string file = root.Path() + "/chunk";
    auto post = [&](const std::string& name, size_t start, size_t end) {
        FILE* out = std::fopen(file.c_str(), "wb");
        std::fwrite(content.data() + start, 1, end - start + 1, out);
        std::fclose(out);
        return Curl(root, {"--data-binary", "@" + file,
                           "http://127.0.0.1:" + std::to_string(root.Port()) + "/PostFile?wwwname=" + name +
                               "&sha1=" + sha1 + "&range=" + std::to_string(start) + "," + std::to_string(end) +
                               ",5000"})
            .body;
    };
    {
        RelayProcess relay(root);
        ASSERT_TRUE(WaitForListener(root.Port())) << relay.Stderr();
        EXPECT_EQ(post("..", 0, 2499), "invalid file name");
        EXPECT_EQ(post("notes.txt", 0, 2499), "Success: 2500,0,0\r\n");
        relay.Signal(SIGTERM);
        EXPECT_EQ(relay.WaitExit(), 0) << relay.Stderr();
    }
    RelayProcess relay(root);
    ASSERT_TRUE(WaitForListener(root.Port())) << relay.Stderr();
    EXPECT_EQ(post("notes.txt", 2500, 4999), "Success: 0,0,0\r\n") << "the running digest went with the process";
    EXPECT_EQ(post("notes.txt", 0, 2499), "Success: 2500,0,0\r\n");
    EXPECT_EQ(post("notes.txt", 2500, 4999), "Success: 5000,0,0\r\n");
    const CurlResult served = Curl(root, {"http://127.0.0.1:" + std::to_string(root.Port()) + "/Uploads/" + sha1 + "/notes.txt"});
    EXPECT_EQ(served.body, content);
    relay.Signal(SIGTERM);
    EXPECT_EQ(relay.WaitExit(), 0) << relay.Stderr();
}
