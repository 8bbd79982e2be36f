/*
 * Exercises the table that maps a path's extension to a content type: the built-in entries, the
 * text file they are written to, the lines read back from it, and the switch that makes it the
 * server's map. Fixture tests work in a web directory under a fresh root, so a listing of that
 * directory shows both the file and any temporary left behind. The fixture's recording logger lets
 * a test demand silence or an exact number of debug lines. Constructing a map does the work: it
 * loads the built-in entries, then reads the file at the location, or writes it if absent.
 */
#include "http/config/ReadContentType.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "ConfigTestSupport.h"
#include "platform/FileOperations.h"

using namespace configtest;

namespace {

// An extension without an entry comes back as "", so the tests compare with "" to show that
// nothing matched.
std::string TypeOf(const ReadContentType& map, const std::string& path)
{
    return Str(map.GetContentType(FileLocation(Ref(path))));
}

class ReadContentTypeTest : public RootTest {
protected:
    void SetUp() override
    {
        // The base must run first because Dir() is built from Root().
        RootTest::SetUp();
        ::mkdir(Dir().c_str(), 0755);
    }
    std::string Dir() const { return Root() + "/web"; }
    std::string File() const { return Dir() + "/ContentTypeHeaders.txt"; }
    FileLocation Location() const { return FileLocation(Ref(File())); }

    // Sorted because readdir promises no order. Skipping names that start with "." drops the "."
    // and ".." entries, and a directory that cannot be opened gives an empty list.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(Dir().c_str())) {
            while (const dirent* e = ::readdir(d))
                if (e->d_name[0] != '.') names.push_back(e->d_name);
            ::closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // A fixture member, so it is recording before a test body constructs its first map.
    RecordingServerLogger logger;
};

TEST_F(ReadContentTypeTest, BuiltInTable)
{
    const ReadContentType map{FileLocation()};
    EXPECT_EQ(map.Size(), 447u);
    // The key runs from the last "." to the end of the path and is matched with case: "a.tar.gz"
    // looks up ".gz", while "INDEX.HTM" looks up ".HTM" and finds nothing.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"index.htm", "text/html"},
        {"INDEX.HTM", ""},
        {"a.tar.gz", "application/x-gzip"},
        {"/srv/www/photo.jpg", "image/pjpeg"},
        {"photo.jpeg", "image/jpeg"},
        {"archive.zip", "multipart/x-zip"},
        {"data.bin", "application/x-macbinary"},
        {"doc.xml", "text/xml"},
        {"code.js", "application/x-javascript"},
        {"song.mp3", "audio/mpeg3"},
        {"setup.exe", "application/octet-stream"},
        {"noextension", ""},
        {"x.d/file", ""},
        {"ends.with.", ""},
        {"", ""},
        {".txt", "text/plain"},
        {"site.v2/notes.txt", "text/plain"},
        {"/srv/www.d/.mp3", "audio/mpeg3"},
    };
    for (const auto& c : cases) EXPECT_EQ(TypeOf(map, c.first), c.second) << c.first;
    // The search for the last "." does not stop at "/". "x.d/file" therefore gives ".d/file",
    // which matches no entry, and a path without a "." is its own key.
    EXPECT_EQ(Str(ReadContentType::ExtType(U8("x.d/file")).Ref()), ".d/file");
    EXPECT_EQ(Str(ReadContentType::ExtType(U8("plain")).Ref()), "plain");
    EXPECT_TRUE(logger.Lines().empty());
    EXPECT_TRUE(Entries().empty()) << "an empty location touches nothing";
}

TEST_F(ReadContentTypeTest, MissingFileIsWrittenSortedAndReadBackUnchanged)
{
    // The permission check below expects 0644, which an inherited umask such as 077 could reduce
    // to 0600. The umask belongs to the whole process, so it is put back after the map is built.
    const mode_t mask = ::umask(022);
    {
        const ReadContentType map(Location());
        EXPECT_EQ(map.Size(), 447u);
    }
    ::umask(mask);
    const std::string text = ReadFile(File());
    std::istringstream lines(text);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) all.push_back(line);
    ASSERT_EQ(all.size(), 447u);
    // The sort is by byte value, which puts the digit in ".3dm" before any letter.
    EXPECT_EQ(all.front(), ".3dm , x-world/x-3dmf");
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    EXPECT_NE(std::find(all.begin(), all.end(), ".htm , text/html"), all.end());
    EXPECT_EQ(text.back(), '\n');
    struct stat info;
    ASSERT_EQ(::stat(File().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(Entries(), std::vector<std::string>{"ContentTypeHeaders.txt"}) << "no temporary file is left";

    // The second map finds the file and reads it. Its lines repeat built-in extensions, so the
    // size stays at 447, nothing is logged and the text stays as it was.
    const ReadContentType again(Location());
    EXPECT_EQ(again.Size(), 447u);
    EXPECT_EQ(ReadFile(File()), text);
    EXPECT_TRUE(logger.Lines().empty());
}

TEST_F(ReadContentTypeTest, UnusableLocationsAreLoggedAndTheTableStays)
{
    // The parent directory does not exist, so the file cannot be created. The failure costs one
    // debug line and the built-in entries remain usable.
    const ReadContentType missingDirectory(FileLocation(Ref(Dir() + "/absent/ContentTypeHeaders.txt")));
    EXPECT_EQ(missingDirectory.Size(), 447u);
    ASSERT_EQ(logger.Lines().size(), 1u);
    EXPECT_EQ(logger.Lines()[0].rfind("D: Creation of ContentTypeHeaders.txt failed: ", 0), 0u) << logger.Lines()[0];

    // Now a directory occupies the file's own name. One more line is logged, and the listing shows
    // just that directory, with no temporary beside it.
    ASSERT_EQ(::mkdir(File().c_str(), 0755), 0);
    const ReadContentType directory(Location());
    EXPECT_EQ(directory.Size(), 447u);
    EXPECT_EQ(logger.Lines().size(), 2u);
    EXPECT_TRUE(Entries() == std::vector<std::string>{"ContentTypeHeaders.txt"});
}

// A write that fails part-way (here the file-size limit, in a child process) leaves nothing at the
// location, so the next start writes the whole file instead of reading a partial one.
TEST_F(ReadContentTypeTest, FailedWriteLeavesNoPartialFile)
{
    // The size limit and the ignored signal apply to a whole process, so a child takes them on and
    // they end with it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // The table has 447 lines of at least four bytes (" , " and the line ending), so at least
        // 1788 bytes, and must hit this limit. With SIGXFSZ ignored the write returns an error; by
        // default the signal would kill the child.
        const rlimit limit{1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const ReadContentType map(Location());
        const std::vector<std::string> lines = logger.Lines();
        // A failed expectation in the child would not reach the parent's test result, so the
        // outcome travels as the exit status. _exit also skips the exit handlers and buffers
        // copied from the parent.
        const bool logged =
            lines.size() == 1 && lines[0].rfind("D: Creation of ContentTypeHeaders.txt failed: ", 0) == 0;
        ::_exit(map.Size() == 447 && logged ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(Entries().empty()) << "neither the file nor its temporary copy";

    // The parent has no size limit, so the same location now gets the complete file, one line
    // ending per entry.
    const ReadContentType map(Location());
    const std::string text = ReadFile(File());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 447);
}

TEST_F(ReadContentTypeTest, FileLinesAddOnlyNewExtensions)
{
    // A line is cut at commas, its pieces are trimmed and empty ones dropped; exactly two must
    // remain. A lone "\r" ends a line, as after "bare", while "\r\n" counts as one ending: taken
    // as two, it would add an empty line and a fifth error.
    WriteFile(File(),
              "  .foo  ,  text/foo  \n"      // added, trimmed
              ".foo , text/second\n"          // the first line for an extension wins
              ".htm , text/plain\n"           // built in: unchanged, silent
              ".one\n"                        // one piece: error
              ".two , a/b , c/d\n"            // three pieces: error
              ".gap ,, text/gap\r\n"          // the empty piece is dropped
              "\n"                            // empty: error
              ",,,\n"                         // commas only: error
              "bare , text/bare\r"            // no leading "." is added
              ".last , text/last");           // a last line without its ending counts
    const ReadContentType map(Location());
    // The four additions are ".foo", ".gap", "bare" and ".last".
    EXPECT_EQ(map.Size(), 447u + 4);
    EXPECT_EQ(TypeOf(map, "x.foo"), "text/foo");
    EXPECT_EQ(TypeOf(map, "x.htm"), "text/html");
    EXPECT_EQ(TypeOf(map, "x.one"), "");
    EXPECT_EQ(TypeOf(map, "x.two"), "");
    EXPECT_EQ(TypeOf(map, "x.gap"), "text/gap");
    EXPECT_EQ(TypeOf(map, "x.last"), "text/last");
    // A path without a "." is looked up whole, so the entry "bare" matches the path "bare" but not
    // "dir/bare".
    EXPECT_EQ(TypeOf(map, "bare"), "text/bare");
    EXPECT_EQ(TypeOf(map, "dir/bare"), "");
    const std::vector<std::string> lines = logger.Lines();
    EXPECT_EQ(lines.size(), 4u);
    for (const auto& line : lines) EXPECT_EQ(line, "D: Error occurred while reading ContentTypeHeaders.txt");
}

TEST_F(ReadContentTypeTest, InstalledAsTheWritingPoolsMap)
{
    // Before installation the maker's map knows no types, which proves that the later "text/html"
    // comes from the installed table.
    EXPECT_EQ(Str(MakeContentTypeMap(FileLocation())->GetContentType(FileLocation(U8("a.htm")))), "");
    InstallReadContentType();
    EXPECT_EQ(Str(MakeContentTypeMap(FileLocation())->GetContentType(FileLocation(U8("a.htm")))), "text/html");
    // The maker is shared by the process, so it is cleared for the tests that follow.
    SetContentTypeMapMaker(nullptr);

    const ReadContentType map{FileLocation()};
    EXPECT_EQ(Str(StaticFileContentType(map, FileLocation(U8("a.htm")))), "text/html");
    // Where the table answers "", StaticFileContentType falls back to "application/octet-stream".
    // The fallback also catches "INDEX.HTM", as the lookup is case-sensitive.
    EXPECT_EQ(Str(StaticFileContentType(map, FileLocation(U8("upload.unknownext")))), "application/octet-stream");
    EXPECT_EQ(Str(StaticFileContentType(map, FileLocation(U8("INDEX.HTM")))), "application/octet-stream");
}

}  // namespace
