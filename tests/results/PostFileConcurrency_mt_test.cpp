// Many senders of the same chunk at once, through the real server: their appends never interleave.

#include "ResultsTestSupport.h"
#include "UploadTestSupport.h"

#include "results/PostFileOptionsManager.h"
#include "results/UploadManager.h"
#include "results/UploadManagerLog.h"
#include "settings/ConfigurationNumber.h"

#include <thread>
#include <vector>

using namespace resultstest;
using namespace uploadtest;

namespace {

// Sends the same chunk from fifty threads at once and checks that the bytes are stored only once.
// The first round leaves half of the content in the chunk file; the second completes it and
// expects the file in the upload manager's directory. Each round joins its threads before looking
// at answers or files, and the second builds on the first.
class PostFileConcurrencyTest : public ResultsTest {
protected:
    void SetUp() override
    {
        ResultsTest::SetUp();
        StartOpenSSL();
        // Turns the free-space check off, so the answers do not depend on the disk of the test
        // machine.
        ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), U8("UploadManager"),
                            U8("CheckOnFreeDiskSpaceEnabled"), 0)
            .Set(0);
    }
};

TEST_F(PostFileConcurrencyTest, FiftySendersOfOneChunkLeaveOneWholeFile)
{
    PostFileOptionsManager options;
    UploadServer server(options);
    RelayUploadManagerLog log;
    UploadManager manager(log, true, FileLocation());

    const std::string content = Pattern(200000);
    const std::string target = "/PostFile?sha1=" + SHA1Hex(content);
    // Sized before any thread starts; each thread writes only its own element, so no lock is
    // needed.
    std::vector<std::string> answers(50);
    std::vector<std::thread> senders;
    for (size_t i = 0; i < answers.size(); ++i)
        senders.emplace_back([&, i] {
            answers[i] = Send(server.Port(), "POST", target + "&range=0,99999,200000", content.substr(0, 100000)).body;
        });
    for (std::thread& sender : senders)
        sender.join();
    for (const std::string& answer : answers)
        EXPECT_EQ(answer, "Success: 100000,0,0\r\n");
    const std::string chunkFile = Str(options.GetBufferDirectory().PathRef()) + "/Temp/_" + SHA1Hex(content);
    // A chunk appended twice would make the file longer than 100000 bytes.
    EXPECT_EQ(ReadFile(chunkFile), content.substr(0, 100000));

    senders.clear();
    for (size_t i = 0; i < answers.size(); ++i)
        senders.emplace_back([&, i] {
            answers[i] = Send(server.Port(), "POST", target + "&range=100000,199999,200000", content.substr(100000)).body;
        });
    for (std::thread& sender : senders)
        sender.join();
    // Senders arriving after completion may get either answer.
    for (const std::string& answer : answers)
        EXPECT_TRUE(answer == "Success: 200000,0,0\r\n" || answer == "Success: 0,0,0\r\n") << answer;
    EXPECT_EQ(ReadFile(Str(options.UploadManagerBufferDir().PathRef()) + "/" + SHA1Hex(content)), content);
    EXPECT_FALSE(Exists(chunkFile));
}

} // namespace
