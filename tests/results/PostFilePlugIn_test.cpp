// The file-upload plug-in served by the real HTTP server on a loopback port: the request checks, client
// uploads into the hand-over directory, console uploads into the web root, and their failures.

#include "ResultsTestSupport.h"
#include "UploadTestSupport.h"

#include "results/PostFileOptionsManager.h"
#include "results/PostFilePlugIn.h"
#include "results/UploadManager.h"
#include "results/UploadManagerLog.h"
#include "settings/ConfigurationNumber.h"
#include "logging/CapturedLog.h"

#include <sys/stat.h>

using namespace resultstest;
using namespace uploadtest;

namespace {

const std::string kBuffer = "/var/opt/KIVRelay/UploadManagerData/BufferDir";
const std::string kWeb = "/var/opt/KIVRelay/wwwrootkiv";

class PostFilePlugInTest : public ResultsTest {
protected:
    void SetUp() override
    {
        ResultsTest::SetUp();
        StartOpenSSL();
        SetNumber("CheckOnFreeDiskSpaceEnabled", 0);
        options = std::make_unique<PostFileOptionsManager>();
        server = std::make_unique<UploadServer>(*options);
    }
    void TearDown() override
    {
        server.reset();
        ResultsTest::TearDown();
    }
    static void SetNumber(const char* name, uint32_t value, const char* section = "UploadManager")
    {
        ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), Ref(section), Ref(name), 0).Set(value);
    }
    Reply Post(const std::string& query, const std::string& body, const std::string& path = "/PostFile")
    {
        return Send(server->Port(), "POST", path + query, body);
    }
    // Client chunk of content named by its SHA-1.
    Reply Chunk(const std::string& content, uint64_t start, uint64_t end, const std::string& digest = "")
    {
        const std::string name = digest.empty() ? "sha1=" + SHA1Hex(content) : digest;
        return Post("?" + name + "&range=" + std::to_string(start) + "," + std::to_string(end) + "," +
                        std::to_string(content.size()),
                    content.substr(start, end - start + 1));
    }
    std::string HandOver(const std::string& content) const
    {
        return Path(kBuffer + "/sha1/" + SHA1Hex(content));
    }
    std::string ChunkFile(const std::string& hex) const { return Path(kBuffer + "/Temp/_" + hex); }

    std::unique_ptr<PostFileOptionsManager> options;
    std::unique_ptr<UploadServer> server;
};

// The relay runs with an upload manager; without a parent it sends nothing.
class WithManager {
public:
    WithManager() : manager(log, true, FileLocation()) {}
    RelayUploadManagerLog log;
    UploadManager manager;
};

TEST_F(PostFilePlugInTest, RequestsThatAreNoUploadAreRefusedWithTheirText)
{
    struct Case {
        std::string method, target, body;
    } cases[] = {
        {"GET", "/PostFile", "this script only accepts POST operations"},
        {"POST", "/PostFile", "no query parameters specified -- no hash value specified"},
        {"POST", "/PostFile?range=0,0,1", "no hash value specified"},
        {"POST", "/PostFile?sha1=" + std::string(40, 'a'), "total size of file cannot be 0 (possibly invalid or missing range value)"},
        // A range names a byte, which an empty file does not have.
        {"POST", "/PostFile?sha1=" + std::string(40, 'a') + "&range=0,0,0", "total size of file cannot be 0 (possibly invalid or missing range value)"},
        {"POST", "/PostFile?sha1=" + std::string(40, 'a') + "&totalsize=0&chunkrange=0,0", "total size of file cannot be 0 (possibly invalid or missing range value)"},
        {"POST", "/PostFile?sha1=" + std::string(40, 'a') + "&range=5,3,10", "invalid range value (start > end)"},
        {"POST", "/PostFile?sha1=" + std::string(40, 'a') + "&range=0,9", "invalid range specification (second comma not found)"},
        {"POST", "/PostFile?sha1=" + std::string(40, 'a') + "&range=0", "invalid range specification (first comma not found)"},
        {"POST", "/PostFile?sha1=" + std::string(40, 'a') + "&chunkrange=0", "invalid range specification (comma not found)"},
        {"POST", "/PostFile?sha1=../etc&range=0,0,1", "the hash value contained a character which is not allowed."},
        {"POST", "/PostFile?sha1=abcd&range=0,0,1", "invalid hash value length"},
        {"POST", "/PostFile?sha256=" + std::string(40, 'a') + "&range=0,0,1", "invalid hash value length"},
        {"POST", "/PostFile?sha1=" + std::string(40, 'a') + "&range=0,9,10&range=0,10,10", "invalid range value (end >= total size)"},
        {"POST", "/PostFile?sha1=" + std::string(40, 'a') + "&range=0,18446744073709551615,5", "invalid range value (end too large)"},
        {"POST", "/PostFile?wwwname=x&sha1=" + std::string(40, 'a') + "&range=0,0,1", "Invalid operation"},
        {"POST", "/PostFile?wwwname=x&tag=t&sha1=" + std::string(40, 'a') + "&range=0,0,1", "Invalid operation"},
    };
    for (const Case& c : cases) {
        const Reply reply = Send(server->Port(), c.method, c.target, "x");
        EXPECT_EQ(reply.status, 200) << c.target;
        EXPECT_EQ(reply.body, c.body) << c.target;
        EXPECT_EQ(reply.Header("x-kiv-upload-result"), "") << c.target;
    }
    const Reply letters = Post("?sha1=" + std::string(40, 'a') + "&range=a,b,c", "x");
    EXPECT_EQ(letters.body, "NotANumeral");
    EXPECT_FALSE(Exists(Path(kBuffer + "/Temp/_" + std::string(40, 'a'))));
    EXPECT_FALSE(Exists(Path(kWeb + "/Temp")));
}

TEST_F(PostFilePlugInTest, TwoChunksMakeOneFileHandedToTheManager)
{
    WithManager relay;
    const std::string content = Pattern(200);
    const Reply first = Chunk(content, 0, 99);
    EXPECT_EQ(first.body, "Success: 100,0,0\r\n");
    EXPECT_EQ(first.Header("x-kiv-upload-result"), "Success=100,0,0");
    EXPECT_EQ(ReadFile(ChunkFile(SHA1Hex(content))), content.substr(0, 100));

    // A repeat of the first chunk writes nothing and reports what is held.
    EXPECT_EQ(Chunk(content, 0, 99).body, "Success: 100,0,0\r\n");
    // So does a chunk that skips ahead.
    EXPECT_EQ(Chunk(content, 150, 199).body, "Success: 100,0,0\r\n");

    const Reply last = Chunk(content, 100, 199, "SHA1=" + SHA1Hex(content));
    EXPECT_EQ(last.body, "Success: 200,0,0\r\n");
    EXPECT_EQ(last.Header("x-kiv-upload-result"), "Success=200,0,0");
    EXPECT_EQ(ReadFile(HandOver(content)), content);
    EXPECT_FALSE(Exists(ChunkFile(SHA1Hex(content))));

    struct stat record;
    ASSERT_EQ(::stat(Path(kBuffer + "/Temp").c_str(), &record), 0);
    EXPECT_EQ(record.st_mode & 0777, uploadDirectoryMode);
    ASSERT_EQ(::stat(Path(kBuffer + "/sha1").c_str(), &record), 0);
    EXPECT_EQ(record.st_mode & 0777, uploadDirectoryMode);
}

// An empty file comes as its total alone, with no range and an empty body: it is handed over like any other
// finished file once it matches its digest.
TEST_F(PostFilePlugInTest, AnEmptyFileIsItsTotalAlone)
{
    WithManager relay;
    const Reply wrong = Post("?sha1=" + SHA1Hex("x") + "&totalsize=0", "");
    EXPECT_EQ(wrong.body, "Hash mismatch.  File may have been corrupted.");
    EXPECT_FALSE(Exists(ChunkFile(SHA1Hex("x"))));
    EXPECT_FALSE(Exists(HandOver("x")));

    for (int i = 0; i < 2; ++i) {
        const Reply empty = Post("?sha1=" + SHA1Hex("") + "&totalsize=0", "");
        EXPECT_EQ(empty.body, "Success: 0,0,0\r\n");
        EXPECT_EQ(empty.Header("x-kiv-upload-result"), "Success=0,0,0");
        ASSERT_TRUE(Exists(HandOver("")));
        EXPECT_EQ(ReadFile(HandOver("")), "");
        EXPECT_FALSE(Exists(ChunkFile(SHA1Hex(""))));
    }
}

TEST_F(PostFilePlugInTest, TheLongPathAndAOneByteFileAndSHA256NamesBySHA1)
{
    WithManager relay;
    const std::string one = "z";
    EXPECT_EQ(Post("?sha1=" + SHA1Hex(one) + "&range=0,0,1", one, "/cgi-bin/qvtrennavar/postfile.exe").body,
              "Success: 1,0,0\r\n");
    EXPECT_EQ(ReadFile(HandOver(one)), one);

    // Announced with both digests, in either order: SHA-256 is expected and names the chunk file.
    const std::string content = Pattern(3000);
    const std::string both = "sha256=" + SHA256Hex(content) + "&sha1=" + std::string(40, '0');
    EXPECT_EQ(Post("?" + both + "&range=0,999,3000", content.substr(0, 1000)).body, "Success: 1000,0,0\r\n");
    EXPECT_TRUE(Exists(ChunkFile(SHA256Hex(content))));
    const std::string reversed = "sha1=" + std::string(40, '0') + "&sha256=" + SHA256Hex(content);
    EXPECT_EQ(Post("?" + reversed + "&chunkrange=1000,2999&totalsize=3000", content.substr(1000)).body,
              "Success: 3000,0,0\r\n");
    EXPECT_EQ(ReadFile(HandOver(content)), content);
    EXPECT_FALSE(Exists(Path(kBuffer + "/sha1/" + SHA256Hex(content))));
}

// The last chunk sent again after its answer was lost: the finished file waits in the hand-over, so the
// answer is the total, not a start from 0; no upload begins again in "Temp". A file of the same name and
// another size is no answer for it. The same for each digest a sender may name the file by, although the
// hand-over names it by its SHA-1.
TEST_F(PostFilePlugInTest, ARepeatedLastChunkOfAHandedOverFileIsAnsweredWithTheTotal)
{
    WithManager relay;
    for (const bool sha256 : {false, true}) {
        SCOPED_TRACE(sha256 ? "sha256" : "sha1");
        const std::string content = Pattern(sha256 ? 301 : 300);
        const std::string size = std::to_string(content.size());
        const std::string hex = sha256 ? SHA256Hex(content) : SHA1Hex(content);
        const std::string name = (sha256 ? "sha256=" : "sha1=") + hex;
        const std::string last = std::to_string(content.size() - 1);
        EXPECT_EQ(Chunk(content, 0, 199, name).body, "Success: 200,0,0\r\n");
        EXPECT_EQ(Chunk(content, 200, content.size() - 1, name).body, "Success: " + size + ",0,0\r\n");
        ASSERT_TRUE(Exists(HandOver(content)));
        for (int i = 0; i < 2; ++i) {
            const Reply again = Chunk(content, 200, content.size() - 1, name);
            EXPECT_EQ(again.body, "Success: " + size + ",0,0\r\n");
            EXPECT_EQ(again.Header("x-kiv-upload-result"), "Success=" + size + ",0,0");
            EXPECT_FALSE(Exists(ChunkFile(hex)));
        }
        EXPECT_EQ(ReadFile(HandOver(content)), content);

        // Once the manager has sent it up and removed it, the relay no longer holds it: the sender starts again.
        ::unlink(HandOver(content).c_str());
        EXPECT_EQ(Chunk(content, 200, content.size() - 1, name).body, "Success: 0,0,0\r\n");
    }

    const std::string other = Pattern(400);
    WriteFile(HandOver(other), Pattern(10));
    EXPECT_EQ(Chunk(other, 200, 399).body, "Success: 0,0,0\r\n");
    EXPECT_EQ(Chunk(other, 200, 399, "sha256=" + SHA256Hex(other)).body, "Success: 0,0,0\r\n");
}

// What a restart leaves: a file announced with SHA-256 waits in the hand-over and the plug-in never saw it
// finish. A chunk past the start finds it by its content; a first chunk starts the upload as any new one does,
// and files of other content or size are no answer.
TEST_F(PostFilePlugInTest, AFileAnnouncedWithSHA256IsFoundInTheHandOverByAFreshPlugIn)
{
    WithManager relay;
    const std::string content = Pattern(500);
    const std::string name = "sha256=" + SHA256Hex(content);
    ::mkdir(Path(kBuffer).c_str(), 0755);
    ::mkdir(Path(kBuffer + "/sha1").c_str(), 0755);
    WriteFile(HandOver(Pattern(499)), Pattern(499));
    std::string sameSize = content;
    sameSize[0] ^= 1;
    WriteFile(HandOver(sameSize), sameSize);
    WriteFile(Path(kBuffer + "/sha1/_" + SHA1Hex(content)), content);
    EXPECT_EQ(Chunk(content, 300, 499, name).body, "Success: 0,0,0\r\n");

    WriteFile(HandOver(content), content);
    EXPECT_EQ(Chunk(content, 300, 499, name).body, "Success: 500,0,0\r\n");
    EXPECT_FALSE(Exists(ChunkFile(SHA256Hex(content))));
    EXPECT_EQ(Chunk(content, 0, 199, name).body, "Success: 500,0,0\r\n");

    server.reset();
    server = std::make_unique<UploadServer>(*options);
    EXPECT_EQ(Chunk(content, 0, 199, name).body, "Success: 200,0,0\r\n");
    EXPECT_EQ(ReadFile(ChunkFile(SHA256Hex(content))), content.substr(0, 200));
}

TEST_F(PostFilePlugInTest, WithoutAManagerAFinishedUploadStaysInTemp)
{
    const std::string content = Pattern(10);
    EXPECT_EQ(Chunk(content, 0, 9).body, "Success: 10,0,0\r\n");
    EXPECT_EQ(ReadFile(ChunkFile(SHA1Hex(content))), content);
    EXPECT_FALSE(Exists(HandOver(content)));
}

TEST_F(PostFilePlugInTest, ABadDigestDeletesTheChunkFileAndTheNextUploadStartsAtZero)
{
    WithManager relay;
    const std::string content = Pattern(200);
    const std::string wrong = "sha1=" + SHA1Hex("something else");
    EXPECT_EQ(Chunk(content, 0, 99, wrong).body, "Success: 100,0,0\r\n");
    const Reply last = Chunk(content, 100, 199, wrong);
    EXPECT_EQ(last.body, "Hash mismatch.  File may have been corrupted.");
    EXPECT_FALSE(Exists(ChunkFile(SHA1Hex("something else"))));
    EXPECT_EQ(Chunk(content, 100, 199, wrong).body, "Success: 0,0,0\r\n");

    // A chunk file that is already longer than the announced total can never complete.
    const std::string small = Pattern(50);
    WriteFile(ChunkFile(SHA1Hex(small)), Pattern(80));
    EXPECT_EQ(Chunk(small, 0, 49).body, "File size mismatch.  File may have been corrupted.");
    EXPECT_FALSE(Exists(ChunkFile(SHA1Hex(small))));
}

TEST_F(PostFilePlugInTest, AnswersShareTheThrottleAndGiveTheChunkSize)
{
    SetNumber("ThrottleKBPS", 1, "PostFile");
    SetNumber("ChunkSize", 100, "PostFile");
    // Three uploads in progress besides: their "_" files are counted at the first chunk of a new one.
    for (const char* name : {"a", "b", "c"})
        Chunk(Pattern(20) + name, 0, 4);
    const std::string content = Pattern(20) + "d";
    EXPECT_EQ(Chunk(content, 0, 4).body, "Success: 5,256,1024\r\n");
}

TEST_F(PostFilePlugInTest, AnOverloadedBufferStopsNewUploadsOnly)
{
    const std::string going = Pattern(30);
    EXPECT_EQ(Chunk(going, 0, 9).body, "Success: 10,0,0\r\n");
    SetNumber("BufferDirectoryMaxCount", 1);
    const std::string fresh = Pattern(31);
    EXPECT_EQ(Chunk(fresh, 0, 9).body, "Overloaded buffer directory. Try again later.");
    EXPECT_FALSE(Exists(ChunkFile(SHA1Hex(fresh))));
    EXPECT_EQ(Chunk(going, 10, 19).body, "Success: 20,0,0\r\n");
}

TEST_F(PostFilePlugInTest, TooLittleFreeSpaceRefusesEveryRequest)
{
    const std::string content = Pattern(30);
    EXPECT_EQ(Chunk(content, 0, 9).body, "Success: 10,0,0\r\n");
    SetNumber("CheckOnFreeDiskSpaceEnabled", 1);
    SetNumber("MinFreeDiskSpaceMB", 0xFFFFFFFFu);
    const Reply reply = Chunk(content, 10, 19);
    EXPECT_EQ(reply.body.rfind("Insufficient disk space. Current disk space: ", 0), 0u) << reply.body;
    EXPECT_NE(reply.body.find(" bytes. Minimum disk space required: 4503599626321920 bytes."), std::string::npos);
    EXPECT_EQ(ReadFile(ChunkFile(SHA1Hex(content))).size(), 10u);
}

TEST_F(PostFilePlugInTest, ABodyThatStopsShortLeavesTheChunkFileAsItWas)
{
    const std::string content = Pattern(100);
    EXPECT_EQ(Chunk(content, 0, 9).body, "Success: 10,0,0\r\n");
    // Declares 50 bytes, sends 20, then ends the connection's sending side.
    const std::string target = "/PostFile?sha1=" + SHA1Hex(content) + "&range=10,59,100";
    SendRaw(server->Port(), "POST " + target + " HTTP/1.1\r\nHost: h\r\nContent-Length: 50\r\n\r\n" +
                                content.substr(10, 20));
    EXPECT_EQ(ReadFile(ChunkFile(SHA1Hex(content))), content.substr(0, 10));
    EXPECT_EQ(Chunk(content, 10, 99).body, "Success: 100,0,0\r\n");
}

class ConsoleUploadTest : public PostFilePlugInTest {
protected:
    void SetUp() override
    {
        PostFilePlugInTest::SetUp();
        SetNumber("AllowConsoleUploads", 1);
        ConfigurationString(cConfigurationClient, U8("KIVRelay"), U8("UploadManager"),
                            U8("ConsoleUploadAllowedAddresses"), U8(""))
            .Set(U8("10.0.0.1, 127.0.0.1"));
    }
    Reply Console(const std::string& name, const std::string& content, uint64_t start, uint64_t end,
                  const std::string& digest = "")
    {
        return Post("?wwwname=" + name + "&" + (digest.empty() ? "sha1=" + SHA1Hex(content) : digest) +
                        "&range=" + std::to_string(start) + "," + std::to_string(end) + "," +
                        std::to_string(content.size()),
                    content.substr(start, std::min<uint64_t>(end, content.size() - 1) - start + 1));
    }
    std::string Placed(const std::string& content, const std::string& name) const
    {
        return Path(kWeb + "/Uploads/" + SHA1Hex(content) + "/" + name);
    }
};

TEST_F(ConsoleUploadTest, TwoChunksLandInTheWebRootByContentDigest)
{
    const std::string content = Pattern(200);
    EXPECT_EQ(Console("report.txt", content, 0, 99).body, "Success: 100,0,0\r\n");
    // A repeat is read and dropped.
    EXPECT_EQ(Console("report.txt", content, 50, 99).body, "Success: 100,0,0\r\n");
    const Reply last = Console("report.txt", content, 100, 199);
    EXPECT_EQ(last.body, "Success: 200,0,0\r\n");
    EXPECT_EQ(last.Header("x-kiv-upload-result"), "Success=200,0,0");
    EXPECT_EQ(ReadFile(Placed(content, "report.txt")), content);

    // The same content under another name, announced with SHA-256, joins the same directory.
    EXPECT_EQ(Console("copy.bin", content, 0, 199, "sha256=" + SHA256Hex(content)).body, "Success: 200,0,0\r\n");
    EXPECT_EQ(ReadFile(Placed(content, "copy.bin")), content);

    struct stat record;
    ASSERT_EQ(::stat(Path(kWeb + "/Uploads/" + SHA1Hex(content)).c_str(), &record), 0);
    EXPECT_EQ(record.st_mode & 0777, webRootDirectoryMode);
}

TEST_F(ConsoleUploadTest, NamesThatAreNoPlainFileNameAreRefusedAndNothingIsWritten)
{
    const std::string content = Pattern(10);
    for (const char* name : {"..", ".", ".hidden", "a%2Fb", "a%5Cb", "a%00b", "%2E%2E"}) {
        EXPECT_EQ(Console(name, content, 0, 9).body, "invalid file name") << name;
    }
    EXPECT_FALSE(Exists(Path(kWeb + "/Temp/_" + SHA1Hex(content))));
    EXPECT_FALSE(Exists(Path(kWeb + "/Uploads")));
}

TEST_F(ConsoleUploadTest, OffByDefaultAndOnlyForCertifiedOrListedComputers)
{
    const std::string content = Pattern(10);
    SetNumber("AllowConsoleUploads", 0);
    EXPECT_EQ(Console("f", content, 0, 9).body, "Invalid operation");
    SetNumber("AllowConsoleUploads", 1);
    ConfigurationString(cConfigurationClient, U8("KIVRelay"), U8("UploadManager"),
                        U8("ConsoleUploadAllowedAddresses"), U8(""))
        .Set(U8("127.0.0.2"));
    EXPECT_EQ(Console("f", content, 0, 9).body, "Invalid operation");
    EXPECT_FALSE(Exists(Path(kWeb + "/Temp/_" + SHA1Hex(content))));
}

TEST_F(ConsoleUploadTest, AfterARestartTheNextChunkStartsTheUploadAgain)
{
    const std::string content = Pattern(200);
    EXPECT_EQ(Console("f", content, 0, 99).body, "Success: 100,0,0\r\n");
    // A new server and plug-in: the running digests are gone, the chunk file stays.
    server.reset();
    server = std::make_unique<UploadServer>(*options);
    EXPECT_EQ(Console("f", content, 100, 199).body, "Success: 0,0,0\r\n");
    EXPECT_FALSE(Exists(Path(kWeb + "/Temp/_" + SHA1Hex(content))));
    EXPECT_EQ(Console("f", content, 0, 199).body, "Success: 200,0,0\r\n");
    EXPECT_EQ(ReadFile(Placed(content, "f")), content);
}

TEST_F(ConsoleUploadTest, ALastChunkPastTheTotalOrAWrongDigestFailsAndDeletes)
{
    const std::string content = Pattern(100);
    EXPECT_EQ(Console("f", content, 0, 49).body, "Success: 50,0,0\r\n");
    const std::string target = "?wwwname=f&sha1=" + SHA1Hex(content) + "&range=50,119,100";
    EXPECT_EQ(Post(target, content.substr(50) + Pattern(20)).body, "Hash mismatch.  File may have been corrupted.");
    EXPECT_FALSE(Exists(Path(kWeb + "/Temp/_" + SHA1Hex(content))));

    const std::string wrong = "sha1=" + SHA1Hex("other");
    EXPECT_EQ(Console("g", content, 0, 99, wrong).body, "Hash mismatch.  File may have been corrupted.");
    EXPECT_FALSE(Exists(Path(kWeb + "/Uploads/" + SHA1Hex(content) + "/g")));
}

TEST_F(ConsoleUploadTest, AFinishedUploadThatCannotBePlacedAnswersAFixedTextAndGoes)
{
    // A folder where the file goes: the final move fails. The answer names no path of the relay's storage,
    // the log has the failure, and the chunk is not left in the web root's "Temp".
    const std::string content = Pattern(200);
    ASSERT_TRUE(resultstest::Run("mkdir -p '" + Placed(content, "f") + "/in-the-way'"));
    CapturedLog log;
    EXPECT_EQ(Console("f", content, 0, 99).body, "Success: 100,0,0\r\n");
    const Reply last = Console("f", content, 100, 199);
    EXPECT_EQ(last.status, 200);
    EXPECT_EQ(last.body, "The uploaded file could not be placed.");
    EXPECT_EQ(last.Header("x-kiv-upload-result"), "");
    EXPECT_FALSE(Exists(Path(kWeb + "/Temp/_" + SHA1Hex(content))));
    EXPECT_TRUE(Exists(Placed(content, "f") + "/in-the-way"));
    EXPECT_EQ(log.CountStartingWith("critical: A finished console upload could not be placed: File error "
                                    "\"DirectoryFoundError\" on \""),
              1u);

    // The next try starts again at byte 0 and lands once the way is clear.
    ASSERT_TRUE(resultstest::Run("rm -r '" + Placed(content, "f") + "'"));
    EXPECT_EQ(Console("f", content, 100, 199).body, "Success: 0,0,0\r\n");
    EXPECT_EQ(Console("f", content, 0, 199).body, "Success: 200,0,0\r\n");
    EXPECT_EQ(ReadFile(Placed(content, "f")), content);
}

TEST(ConsoleUploadWebPaths, OnlyTheChunkFolderIsPrivate)
{
    for (const char* path : {"Temp", "Temp/_c4b460f7660b918c0e96112dc483d7be9e75a145", "Temp/anything/below"})
        EXPECT_TRUE(IsConsoleUploadTempWebPath(path)) << path;
    for (const char* path : {"", "Temporary", "Temp_", "Uploads/Temp", "Uploads/abc/Temp", "x/Temp/_a"})
        EXPECT_FALSE(IsConsoleUploadTempWebPath(path)) << path;
}

} // namespace
