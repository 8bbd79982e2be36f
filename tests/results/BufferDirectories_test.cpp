// Buffer directories: the counter's totals, overload limits and recount pacing; numbered names; appending.

#include "results/BufferDirCounter.h"
#include "results/FileAppendingDataSink.h"
#include "results/PostResultsFileCounter.h"

#include "platform/FileErrors.h"

#include "ResultsTestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace resultstest;

namespace {

// The time in microseconds that the counters in these tests read through TestClock. SetUp puts it
// back, so one test's advances do not reach the next.
TimeMark g_now(1000000);
TimeMark TestClock()
{
    return g_now;
}

class BufferDirectoriesTest : public ResultsTest {
protected:
    void SetUp() override
    {
        ResultsTest::SetUp();
        g_now = TimeMark(1000000);
    }
    void MakeDirectory(const std::string& name) { ASSERT_EQ(::mkdir(Path(name).c_str(), 0755), 0); }
    void MakeFiles(const std::string& directory, int count, const std::string& prefix = "f")
    {
        for (int i = 0; i < count; ++i)
            WriteFile(Path(directory + "/" + prefix + std::to_string(i)), "");
    }
    // ftruncate gives the file its size without writing any data. A second call with the same name
    // replaces the size, which the byte limit test uses to grow a file by one byte.
    void MakeSized(const std::string& name, off_t size)
    {
        const int fd = ::open(Path(name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    }
    static void Advance(int64_t microseconds) { g_now = g_now + TimeInterval(microseconds); }
};

} // namespace

// The two limits differ at equality: 9999 files pass and 10000 overload, whereas 3145000 + 728 =
// 3145728 bytes still pass and one byte more overloads.
TEST_F(BufferDirectoriesTest, OverloadLimitsCountFilesAtTheLimitAndBytesAboveIt)
{
    MakeDirectory("count");
    MakeFiles("count", 9999);
    BufferDirCounter counter(&TestClock);
    // Without a location the question is answered from the stored totals alone, so the 9999 files
    // on disk do not show yet.
    EXPECT_FALSE(counter.IsOverloaded(10000, 3145728)) << "nothing counted yet";
    EXPECT_FALSE(counter.IsOverloaded(Location("count"), 10000, 3145728));
    EXPECT_EQ(counter.GetTotalCount(), 9999u);
    WriteFile(Path("count/one-more"), "");
    // One microsecond past the five-second pause; without this step the answer would come from the
    // old total of 9999.
    Advance(5000001);
    EXPECT_TRUE(counter.IsOverloaded(Location("count"), 10000, 3145728));

    MakeDirectory("bytes");
    MakeSized("bytes/big", 3145000);
    MakeSized("bytes/rest", 728);
    // A new counter has no pause running, so its first question counts at once although the clock
    // has not moved.
    BufferDirCounter bytes(&TestClock);
    EXPECT_FALSE(bytes.IsOverloaded(Location("bytes"), 10000, 3145728));
    EXPECT_EQ(bytes.GetTotalBytes(), 3145728u);
    MakeSized("bytes/rest", 729);
    Advance(5000001);
    EXPECT_TRUE(bytes.IsOverloaded(Location("bytes"), 10000, 3145728));
}

TEST_F(BufferDirectoriesTest, RecountsAtMostOnceInFiveSeconds)
{
    MakeDirectory("buffer");
    MakeFiles("buffer", 3);
    BufferDirCounter counter(&TestClock);
    counter.IsOverloaded(Location("buffer"), 10000, 3145728);
    EXPECT_EQ(counter.GetTotalCount(), 3u);

    // The other prefix keeps the new files from overwriting f0 to f2, so the directory holds 3 + 5
    // = 8.
    MakeFiles("buffer", 5, "g");
    Advance(4999999);
    counter.IsOverloaded(Location("buffer"), 10000, 3145728);
    EXPECT_EQ(counter.GetTotalCount(), 3u);
    Advance(1);
    counter.IsOverloaded(Location("buffer"), 10000, 3145728);
    EXPECT_EQ(counter.GetTotalCount(), 3u) << "at exactly 5 seconds no recount happens";
    Advance(1);
    counter.IsOverloaded(Location("buffer"), 10000, 3145728);
    EXPECT_EQ(counter.GetTotalCount(), 8u);

    // The underscore recount shares the pacing: it postpones the full one, and waits for it.
    WriteFile(Path("buffer/_0000000000000001"), "");
    // The full recount just above ran at this same clock value, so this call falls within its
    // pause and the new file is not seen.
    counter.FileUnderscoreCount(Location("buffer"), FileLocation());
    EXPECT_EQ(counter.GetUnderscoreCount(), 0u);
    Advance(5000001);
    counter.FileUnderscoreCount(Location("buffer"), FileLocation());
    EXPECT_EQ(counter.GetUnderscoreCount(), 1u);
    // Nine files are on disk by now; a total still at 8 shows that no full recount ran.
    counter.IsOverloaded(Location("buffer"), 10000, 3145728);
    EXPECT_EQ(counter.GetTotalCount(), 8u) << "the underscore recount restarted the pause";
}

TEST_F(BufferDirectoriesTest, TotalsOfTreesAndOfASecondDirectory)
{
    MakeDirectory("first");
    MakeDirectory("first/inner");
    MakeDirectory("first/inner/deeper");
    WriteFile(Path("first/a"), "12345");
    WriteFile(Path("first/_upload"), "12");
    WriteFile(Path("first/inner/_b"), "1");
    WriteFile(Path("first/inner/deeper/c"), "1234567890");
    // A walk that followed this link back to its start would go round in circles. The three
    // directories expected below are inner, deeper and the link itself; the starting directories
    // are not counted, as adding second leaves the figure at three.
    ASSERT_EQ(::symlink(Path("first").c_str(), Path("first/inner/loop").c_str()), 0);
    MakeDirectory("second");
    WriteFile(Path("second/_d"), "123");

    struct Case {
        std::string second;
        uint64_t files, directories, bytes, underscore;
    };
    // The bytes of the first tree are 5 + 2 + 1 + 10 = 18, and second/_d adds 3. The underscore
    // files are _upload and _b, then _d as the third.
    const std::vector<Case> cases = {
        {"", 4, 3, 18, 2},
        {"second", 5, 3, 21, 3},
        {"first/inner", 4, 3, 18, 2}, // inside the first: counted once
    };
    for (const Case& c : cases) {
        BufferDirCounter counter(&TestClock);
        counter.Refresh(Location("first"), c.second.empty() ? FileLocation() : Location(c.second));
        EXPECT_EQ(counter.GetTotalCount(), c.files) << c.second;
        EXPECT_EQ(counter.GetTotalDirCount(), c.directories) << c.second;
        EXPECT_EQ(counter.GetTotalBytes(), c.bytes) << c.second;
        EXPECT_EQ(counter.GetUnderscoreCount(), c.underscore) << c.second;
    }

    // The underscore recount looks only directly into the two directories.
    BufferDirCounter underscore(&TestClock);
    // Finds _upload and _d; _b lies one level further down.
    underscore.FileUnderscoreCount(Location("first"), Location("second"));
    EXPECT_EQ(underscore.GetUnderscoreCount(), 2u);
}

TEST_F(BufferDirectoriesTest, AFailedWalkKeepsTheTotalsAndIsRetriedAtTheNextCall)
{
    MakeDirectory("buffer");
    MakeFiles("buffer", 2);
    BufferDirCounter counter(&TestClock);
    counter.IsOverloaded(Location("buffer"), 10000, 3145728);
    ASSERT_EQ(counter.GetTotalCount(), 2u);

    // An entry that vanishes between the scan and its examination fails the walk.
    ASSERT_EQ(::symlink(Path("nowhere").c_str(), Path("buffer/dangling").c_str()), 0);
    // The link's target does not exist, so examining it fails just as it would for a vanished
    // entry.
    Advance(5000001);
    EXPECT_THROW(counter.IsOverloaded(Location("buffer"), 10000, 3145728), FileIOError);
    EXPECT_EQ(counter.GetTotalCount(), 2u);
    ASSERT_EQ(::unlink(Path("buffer/dangling").c_str()), 0);
    WriteFile(Path("buffer/third"), "");
    // The clock has not moved since the failed call, so this recount can only happen if the
    // failure left the time of the last good count in place.
    counter.IsOverloaded(Location("buffer"), 10000, 3145728);
    EXPECT_EQ(counter.GetTotalCount(), 3u) << "the pause was not restarted by the failure";
}

TEST_F(BufferDirectoriesTest, NumberedNamesContinueAfterTheHighestOnDisk)
{
    // Names are the number in 16 lower-case hexadecimal digits: 26 is 1a.
    EXPECT_EQ(Str(PostResultsNumberedFile(Location("d"), 1).Name().NameURef()), "0000000000000001");
    EXPECT_EQ(Str(PostResultsNumberedFile(Location("d"), 26).Name().NameURef()), "000000000000001a");

    MakeDirectory("buffer");
    // The highest number here is a (10), read in spite of its .tmp ending, so the next name ends
    // in b (11).
    for (const char* name : {"0000000000000007", "000000000000000a.tmp", "notes.txt", "ZZ", ".hidden", "_3"})
        WriteFile(Path(std::string("buffer/") + name), "");
    PostResultsFileCounter counter(Location("buffer"));
    EXPECT_EQ(Str(counter.Next().PathRef()), Path("buffer/000000000000000b"));
    EXPECT_EQ(Str(counter.Next().Name().NameURef()), "000000000000000c");
    EXPECT_EQ(Str(counter.Directory().PathRef()), Path("buffer"));

    MakeDirectory("other");
    // Upper-case digits are read too: FF is 255, so the next number is 256, written as 100.
    WriteFile(Path("other/00000000000000FF"), "");
    WriteFile(Path("other/0000000000000002"), "");
    counter.AdvanceToNextIn(Location("other"));
    EXPECT_EQ(Str(counter.Next().Name().NameURef()), "0000000000000100");
    MakeDirectory("lower");
    WriteFile(Path("lower/0000000000000003"), "");
    counter.AdvanceToNextIn(Location("lower"));
    EXPECT_EQ(Str(counter.Next().Name().NameURef()), "0000000000000101") << "never lowered";

    MakeDirectory("empty");
    PostResultsFileCounter fresh(Location("empty"));
    EXPECT_EQ(Str(fresh.Next().Name().NameURef()), "0000000000000001");
    PostResultsFileCounter missing(Location("missing"));
    EXPECT_EQ(Str(missing.Next().Name().NameURef()), "0000000000000001");
}

// Only ReceiveEnd keeps the new bytes, 50 + 100 = 150. A reset, the sink's destruction or a new
// target before the end cuts the file back to the 50 bytes it held.
TEST_F(BufferDirectoriesTest, AppendedBytesStayOnlyWhenTheStreamEnds)
{
    enum End { ReceiveEnd, Reset, Destroy, Retarget };
    struct Case {
        End end;
        size_t expected;
    };
    for (const Case& c : {Case{ReceiveEnd, 150}, Case{Reset, 50}, Case{Destroy, 50}, Case{Retarget, 50}}) {
        WriteFile(Path("target"), std::string(50, 'o'));
        {
            // The inner scope destroys the sink before the file is read, which is all that the
            // Destroy case does. For ReceiveEnd it also shows that destruction after a finished
            // stream cuts nothing.
            FileAppendingDataSink sink;
            DataReceiver& out = sink(Location("target"));
            out.Start();
            const std::string bytes(100, 'n');
            out.Receive(ConstData(bytes.data(), bytes.size()));
            if (c.end == ReceiveEnd)
                out.ReceiveEnd();
            else if (c.end == Reset)
                sink.Reset();
            else if (c.end == Retarget)
                sink(Location("other"));
        }
        const std::string content = ReadFile(Path("target"));
        EXPECT_EQ(content.size(), c.expected) << c.end;
        EXPECT_EQ(content.substr(0, 50), std::string(50, 'o'));
    }

    // A target that does not exist yet is created.
    FileAppendingDataSink sink;
    DataReceiver& out = sink(Location("created"));
    out.Start();
    out.Receive(ConstData("new"));
    out.ReceiveEnd();
    EXPECT_EQ(ReadFile(Path("created")), "new");
    sink.Reset(); // closed already: nothing to cut
    EXPECT_EQ(ReadFile(Path("created")), "new");
}
