#include "platform/FileReplacingDataSink.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "FileTestSupport.h"
#include "core/StartReceiveAndEnd.h"
#include "platform/FileErrors.h"

namespace {

class FileReplacingDataSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kivsinkXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        for (const std::string& name : Entries()) unlink((dir + "/" + name).c_str());
        rmdir(dir.c_str());
    }

    std::set<std::string> Entries() const {
        std::set<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..") names.insert(n);
            }
            closedir(d);
        }
        return names;
    }
    void Write(const std::string& name, const std::string& content) const {
        std::ofstream(dir + "/" + name, std::ios::binary) << content;
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    FileLocation Loc(const std::string& name = "") const {
        const std::string p = name.empty() ? dir : dir + "/" + name;
        const auto* b = reinterpret_cast<const uint8_t*>(p.data());
        return FileLocation(UStringRef<UTF8>(b, b + p.size()));
    }

    std::string dir;
};

TEST_F(FileReplacingDataSinkTest, ReplacesTheDestinationWhole) {
    Write("target", "old content that is longer");
    FileReplacingDataSink sink;
    DataReceiver& r = sink(Loc("target"), Loc());
    r.Start();
    // The temporary file is in the hint directory and its name holds the hint.
    std::set<std::string> during = Entries();
    ASSERT_EQ(during.size(), 2u);
    during.erase("target");
    EXPECT_NE(during.begin()->find("tavrix"), std::string::npos);
    r.Receive(ConstData("new "));
    r.Receive(ConstData());
    r.Receive(ConstData("content"));
    EXPECT_EQ(Read("target"), "old content that is longer");  // untouched until the end
    r.ReceiveEnd();
    EXPECT_EQ(Read("target"), "new content");
    EXPECT_EQ(Entries(), std::set<std::string>{"target"});
}

TEST_F(FileReplacingDataSinkTest, HintThatIsAFileUsesItsDirectory) {
    Write("beside", "x");
    FileReplacingDataSink sink;
    StartReceiveAndEnd(sink(Loc("fresh"), Loc("beside")), ConstData("made"));
    EXPECT_EQ(Read("fresh"), "made");
    EXPECT_EQ(Entries(), (std::set<std::string>{"beside", "fresh"}));
}

TEST_F(FileReplacingDataSinkTest, AbandonedStreamLeavesDestinationAndNoTemporary) {
    Write("target", "keep me");
    {
        FileReplacingDataSink sink;
        sink(Loc("target"), Loc()).Start();
        sink.Receive(ConstData("partial"));
    }
    EXPECT_EQ(Read("target"), "keep me");
    EXPECT_EQ(Entries(), std::set<std::string>{"target"});

    FileReplacingDataSink sink;
    sink(Loc("target"), Loc()).Start();
    sink.Receive(ConstData("partial"));
    sink.Reset();
    EXPECT_EQ(Entries(), std::set<std::string>{"target"});
    // Rebinding abandons a started stream too, and the sink can be used again.
    sink.Start();
    sink(Loc("target"), Loc());
    EXPECT_EQ(Entries(), std::set<std::string>{"target"});
    StartReceiveAndEnd(sink, ConstData("second"));
    EXPECT_EQ(Read("target"), "second");
}

TEST_F(FileReplacingDataSinkTest, FailedMoveKeepsDestinationAndRemovesTemporary) {
    ASSERT_EQ(mkdir((dir + "/adir").c_str(), 0700), 0);
    FileReplacingDataSink sink;
    DataReceiver& r = sink(Loc("adir"), Loc());
    r.Start();
    r.Receive(ConstData("data"));
    EXPECT_ANY_THROW(r.ReceiveEnd());  // a file cannot replace a directory
    struct stat info;
    ASSERT_EQ(stat((dir + "/adir").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(Entries(), std::set<std::string>{"adir"});
    rmdir((dir + "/adir").c_str());
}

// A file handed in to reuse becomes the temporary file: emptied, written and moved into place, keeping its inode
// and mode. One gone before its use leaves the sink to make a temporary file as usual; an abandoned stream
// deletes the reused file like any temporary file.
TEST_F(FileReplacingDataSinkTest, ReusedFileIsEmptiedWrittenAndMovedIntoPlace) {
    Write("spare", "an older and much longer report");
    ASSERT_EQ(chmod((dir + "/spare").c_str(), 0600), 0);
    struct stat before;
    ASSERT_EQ(stat((dir + "/spare").c_str(), &before), 0);
    FileReplacingDataSink sink;
    DataReceiver& r = sink(Loc("target"), Loc(), Loc("spare"));
    r.Start();
    EXPECT_EQ(Entries(), std::set<std::string>{"spare"});
    r.Receive(ConstData("new"));
    r.ReceiveEnd();
    EXPECT_EQ(Read("target"), "new");
    EXPECT_EQ(Entries(), std::set<std::string>{"target"});
    struct stat after;
    ASSERT_EQ(stat((dir + "/target").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 0777, 0600u);

    StartReceiveAndEnd(sink(Loc("second"), Loc(), Loc("missing")), ConstData("made"));
    EXPECT_EQ(Read("second"), "made");
    EXPECT_EQ(Entries(), (std::set<std::string>{"second", "target"}));

    Write("spare", "x");
    {
        FileReplacingDataSink abandoned;
        abandoned(Loc("third"), Loc(), Loc("spare")).Start();
        abandoned.Receive(ConstData("partial"));
    }
    EXPECT_EQ(Entries(), (std::set<std::string>{"second", "target"}));
}

// The rename is only durable once the directory is synchronised; a directory that cannot be synchronised (here:
// one its user may write but not read) is a failure, not a silent success.
TEST_F(FileReplacingDataSinkTest, UnsyncableDirectoryIsReportedAsFailure) {
    const std::string sub = dir + "/sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    chmod(dir.c_str(), 0711);
    if (filetest::IsRoot() && chown(sub.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
    chmod(sub.c_str(), 0300);
    const int status = filetest::RunAsUnprivileged([&] {
        FileReplacingDataSink sink;
        try {
            StartReceiveAndEnd(sink(Loc("sub/target"), Loc("sub")), ConstData("data"));
        } catch (const FilePermissionError& e) {
            return e.GetCode() == EACCES;
        }
        return false;
    });
    EXPECT_EQ(status, 0);
    chmod(sub.c_str(), 0700);
    EXPECT_EQ(Read("sub/target"), "data");  // moved into place before the directory sync
    if (DIR* d = opendir(sub.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                unlink((sub + "/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir(sub.c_str());
}

}  // namespace
