// Posted reports through the processor into the real buffer directories, with input carbon copies.

#include "results/PostResultsCollectionDirectoryWriter.h"
#include "results/PostResultsConfiguration.h"
#include "results/PostResultsProcessor.h"
#include "results/PostResultsTemporaryFiles.h"

#include "core/ConstData.h"
#include "core/DataReader.h"
#include "settings/RegistryImplementation.h"
#include "site/CompressedFileWriter.h"
#include "core/StringReceiver.h"

#include "ResultsTestSupport.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <set>

using namespace resultstest;

namespace {

std::string Section(const std::string& content)
{
    std::string length;
    for (int i = 7; i >= 0; --i)
        length.push_back(static_cast<char>((static_cast<uint64_t>(content.size()) >> (8 * i)) & 0xFF));
    return "PRFILE:" + length + content;
}

std::set<std::string> Names(const std::string& directory)
{
    std::set<std::string> names;
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                names.insert(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

// Regular files anywhere under the directory, by path below it.
std::set<std::string> FilesUnder(const std::string& directory, const std::string& prefix = "")
{
    std::set<std::string> files;
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct stat record;
            if (::lstat((directory + "/" + name).c_str(), &record) != 0) continue;
            if (S_ISDIR(record.st_mode)) {
                const std::set<std::string> below = FilesUnder(directory + "/" + name, prefix + name + "/");
                files.insert(below.begin(), below.end());
            } else {
                files.insert(prefix + name);
            }
        }
        ::closedir(dir);
    }
    return files;
}

class CollectionDirectoryWriterTest : public ResultsTest {
protected:
    void SetUp() override
    {
        ResultsTest::SetUp();
        StartOpenSSL();
        for (const char* name : {"storage", "buffer", "fast"})
            ASSERT_EQ(::mkdir(Path(name).c_str(), 0755), 0);
        ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationServer, U8("Trennavar Server"),
                                                        U8("GlobalOptions"), U8("StoragePath"), Ref(Path("storage"))));
    }

    void Post(PostResultsConfiguration& configuration, const std::string& body)
    {
        PostResultsCollectionDirectoryWriter writer(false);
        const std::vector<EncryptionCredentials> none;
        PostResultsProcessor processor(configuration, none);
        ConstDataReader in(ConstData(body.data(), body.size()));
        processor.Process(writer, in);
    }
};

} // namespace

TEST_F(CollectionDirectoryWriterTest, ReportsGoToNumberedFilesAndCollectionReportsAreCopied)
{
    ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationServer, U8("Trennavar Server"), U8("PostResults"),
                                                    U8("CarbonCopyPath"), Ref(Path("copies"))));
    PostResultsConfiguration configuration(Location("buffer"), Location("fast"), [] { return AutoX509(); });

    std::string compressed;
    {
        StringReceiver out(compressed);
        CompressedFileWriter writer;
        DataReceiver& in = writer(out);
        in.Start();
        in.Receive(ConstData("already packed", 14));
        in.ReceiveEnd();
    }
    Post(configuration, Section(compressed) + Section("first report") + Section("second report"));

    EXPECT_EQ(ReadFile(Path("buffer/ForwardingBufferDir/0000000000000001")), compressed);
    EXPECT_EQ(ReadFile(Path("buffer/0000000000000001")), "first report");
    EXPECT_EQ(ReadFile(Path("buffer/0000000000000002")), "second report");
    EXPECT_EQ(Names(Path("copies")), (std::set<std::string>{"0000000000000001", "0000000000000002"}));
    EXPECT_EQ(ReadFile(Path("copies/0000000000000002")), "second report");
    EXPECT_TRUE(FilesUnder(Path("buffer/TemporaryDir")).empty());
    struct stat record;
    ASSERT_EQ(::stat(Path("buffer/TemporaryDir").c_str(), &record), 0);
    EXPECT_EQ(record.st_mode & 0777, 0750u);
    EXPECT_TRUE(Names(Path("fast")).empty());

    // A report that fails part way leaves no numbered file and no temporary one.
    EXPECT_ANY_THROW(Post(configuration, Section("third report") + std::string("PRFILE:\0\0\0\0\0\0\0\x40short", 20)));
    EXPECT_EQ(ReadFile(Path("buffer/0000000000000003")), "third report");
    EXPECT_EQ(Names(Path("buffer")).count("0000000000000004"), 0u);
    EXPECT_TRUE(FilesUnder(Path("buffer/TemporaryDir")).empty());
}

// Reports are written through several temporary directories (concurrent writers would otherwise contend for
// one); every report still lands whole under its own number, and nothing stays behind in any of them.
TEST_F(CollectionDirectoryWriterTest, ManyReportsPassThroughTheTemporaryDirectoriesAndLeaveNothingThere)
{
    PostResultsConfiguration configuration(Location("buffer"), Location("fast"), [] { return AutoX509(); });
    const int count = 40;
    std::string body;
    for (int i = 0; i < count; ++i) body += Section("report " + std::to_string(i));
    Post(configuration, body);

    for (int i = 0; i < count; ++i) {
        char name[17];
        std::snprintf(name, sizeof name, "%016x", i + 1);
        EXPECT_EQ(ReadFile(Path(std::string("buffer/") + name)), "report " + std::to_string(i)) << name;
    }
    EXPECT_TRUE(FilesUnder(Path("buffer/TemporaryDir")).empty());
    std::set<std::string> shards = Names(Path("buffer/TemporaryDir"));
    EXPECT_GT(shards.size(), 1u);
    for (const std::string& shard : shards) {
        struct stat record;
        ASSERT_EQ(::stat(Path("buffer/TemporaryDir/" + shard).c_str(), &record), 0);
        EXPECT_TRUE(S_ISDIR(record.st_mode));
        EXPECT_EQ(record.st_mode & 0777, 0750u) << shard;
    }
}

// A spare the forwarder kept is written over by the next report: the report lands whole under its number in the
// spare's inode, and the temporary directories are left empty. Spares of an emptied directory are forgotten.
TEST_F(CollectionDirectoryWriterTest, TheNextReportIsWrittenOverASpare)
{
    PostResultsConfiguration configuration(Location("buffer"), Location("fast"), [] { return AutoX509(); });
    std::string body;
    for (int i = 0; i < 16; ++i) body += Section("report " + std::to_string(i));
    Post(configuration, body);  // every temporary subdirectory exists from here on
    const FileLocation temporary = Location("buffer/TemporaryDir");
    SpareReportFiles::Keep(Location("buffer/0000000000000001"), temporary);
    ASSERT_EQ(FilesUnder(Path("buffer/TemporaryDir")).size(), 1u);
    const std::string spare = Path("buffer/TemporaryDir/" + *FilesUnder(Path("buffer/TemporaryDir")).begin());
    struct stat kept;
    ASSERT_EQ(::stat(spare.c_str(), &kept), 0);

    Post(configuration, Section("a later report"));
    EXPECT_EQ(ReadFile(Path("buffer/0000000000000011")), "a later report");
    struct stat written;
    ASSERT_EQ(::stat(Path("buffer/0000000000000011").c_str(), &written), 0);
    EXPECT_EQ(written.st_ino, kept.st_ino);
    EXPECT_EQ(written.st_mode & 0777, 0600u);
    EXPECT_TRUE(FilesUnder(Path("buffer/TemporaryDir")).empty());

    SpareReportFiles::Keep(Location("buffer/0000000000000002"), temporary);
    SpareReportFiles::Forget(temporary);
    EXPECT_TRUE(SpareReportFiles::Take(temporary).IsNull());
}
