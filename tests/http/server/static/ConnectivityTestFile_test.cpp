// The "ConnectivityTest" file: made once, empty, readable by all and writable only by the relay; an entry that is
// already there is left as it is.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "http/server/static/ConnectivityTestFile.h"

namespace {

namespace fs = std::filesystem;

// Each test works in a fresh directory of its own, so no entry left by another run can pass for
// one the call made.
class ConnectivityTestFile : public testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the six X's in place, so
        // the pattern has to be a writable string.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivconnectivity.XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }

    static mode_t Mode(const std::string& path)
    {
        struct stat info;
        // The mask drops the file type bits: 0100644 becomes 0644. A path that cannot be read
        // gives 0.
        return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }
    static std::string Content(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    std::string root;
};

TEST_F(ConnectivityTestFile, MadeOnceEmptyAndNotWritableByOthersWhateverTheMask)
{
    // None of these folders exists below root yet, so the call has to make them too.
    const std::string folder = root + "/wwwrootkiv/qvmirror/downloads";
    // With a mask of 022 a file asked for as 0666 would still end up 0644; a mask of 0 lets the
    // requested mode show. The mask is process-wide, hence the restore.
    const mode_t previous = ::umask(0);
    CreateConnectivityTestFile(FileLocation(folder.c_str()));
    CreateConnectivityTestFile(FileLocation(folder.c_str()));
    ::umask(previous);
    const std::string file = folder + "/ConnectivityTest";
    ASSERT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(fs::file_size(file), 0u);
    EXPECT_EQ(Mode(file), 0644u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(ConnectivityTestFile, AnEntryAlreadyThereKeepsItsContentAndMode)
{
    const std::string file = root + "/ConnectivityTest";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // call.
    std::ofstream(file) << "kept";
    ::chmod(file.c_str(), 0600);
    CreateConnectivityTestFile(FileLocation(root.c_str()));
    EXPECT_EQ(Content(file), "kept");
    EXPECT_EQ(Mode(file), 0600u);

    // A folder of that name is no reason to fail either.
    const std::string other = root + "/other";
    fs::create_directories(other + "/ConnectivityTest");
    EXPECT_NO_THROW(CreateConnectivityTestFile(FileLocation(other.c_str())));
    EXPECT_TRUE(fs::is_directory(other + "/ConnectivityTest"));
}

}  // namespace
