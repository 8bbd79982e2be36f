/*
 * Tests reading and writing of real files as streams of events. Readers push Start, Receive and
 * ReceiveEnd into receivers that record what arrives, so the tests can check the order and number
 * of calls as well as the bytes. Opened paths are separate from readers and writers, which keep
 * their own position, so several can work on one path. Much attention goes to files whose size is
 * not what the reader expects: ranges past the end, files cut short during reading, and pipes
 * without a length. Later tests cover unnamed files, flush retries, a full device, line splitting
 * and interruption.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "core/StringReceiver.h"
#include "platform/FileErrors.h"
#include "platform/FileReading.h"
#include "platform/FileReadingLoop.h"
#include "platform/FileWriting.h"
#include "platform/Interruptor.h"

using namespace filetest;

namespace {

class FileReadWrite : public testing::Test {
protected:
    TempDir dir;
};

// Records the stream's events.
class EventReceiver : public DataReceiver {
public:
    using DataReceiver::Receive;
    void Start() override { events += "S"; }
    // Adds one letter per call, so the string gives both order and count. Overriding this one
    // overload would hide the others of the base class, which the using-declaration brings back.
    void Receive(ConstData data) override
    {
        events += "R";
        bytes.append(data.Chars(), data.Length());
    }
    void ReceiveEnd() override { events += "E"; }
    std::string events;
    std::string bytes;
};

}  // namespace

TEST_F(FileReadWrite, ReadFileEvents)
{
    WriteFile(dir / "empty", "");
    EventReceiver empty;
    // An empty file still gives a complete stream, a start and an end with no data between them.
    ReadFile(dir.Location("empty"), empty, 0, nullptr);
    EXPECT_EQ(empty.events, "SE");

    EventReceiver missing;
    EXPECT_THROW(ReadFile(dir.Location("missing"), missing, 0, nullptr), FileNotFoundError);
    EXPECT_EQ(missing.events, "S");  // started before the file was opened

    // 70000 bytes are one chunk of 65536 and one of 4464, hence two R events. The differing last
    // byte shows that the end really arrived.
    std::string content(70000, 'a');
    content[69999] = 'z';
    WriteFile(dir / "f", content);
    EventReceiver all;
    ReadFile(dir.Location("f"), all, 0, nullptr);
    EXPECT_EQ(all.bytes, content);
    EXPECT_EQ(all.events, "SRRE");  // 64 KiB chunks
    EventReceiver part;
    // The numbers are start and end, with the end excluded: this delivers the ten bytes from 69990
    // to 69999.
    ReadFile(dir.Location("f"), part, 69990, 70000, nullptr);
    EXPECT_EQ(part.bytes, content.substr(69990));
    EventReceiver past;
    // An end beyond the file is an error here. ReadFileRange, tested further down, stops quietly
    // at the end of the file instead.
    EXPECT_THROW(ReadFile(dir.Location("f"), past, 0, 71000, nullptr), FileReadingLoopEndOfFileError);

    EXPECT_THROW(FileReadingPath(Loc("/proc/kmsg"), false), FileIOError);
    try {
        FileReadingPath refused(Loc("/proc/kmsg"), false);
    } catch (const FileIOError& e) {
        // The code is 0 and not an errno value such as EACCES, so the refusal does not depend on
        // the rights of the user running the test.
        EXPECT_EQ(e.GetCode(), 0);
    }
}

TEST_F(FileReadWrite, ReaderRangesAndShortReads)
{
    WriteFile(dir / "f", "0123456789");
    FileReadingPath path(dir.Location("f"), false);
    EXPECT_EQ(path.Length(), 10u);
    FileReader reader(path, 0);
    EventReceiver range;
    // The end of the range is excluded, so 3 to 6 yields the bytes at 3, 4 and 5.
    ReadFileRange(reader, Range<uint64_t>{3, 6}, range);
    EXPECT_EQ(range.bytes, "345");
    EventReceiver beyond;
    // The range is cut at the end of the file: from 8 there are two bytes left. The receiver still
    // gets its end event and cannot tell the short range from a complete one.
    ReadFileRange(reader, Range<uint64_t>{8, 100}, beyond);
    EXPECT_EQ(beyond.bytes, "89");
    EXPECT_EQ(beyond.events.back(), 'E');
    EventReceiver none;
    ReadFileRange(reader, Range<uint64_t>{5, 5}, none);
    EXPECT_EQ(none.events, "SE");

    unsigned char out[4];
    reader.SetPosition(8);
    try {
        // Four bytes are wanted and two are left. The read throws, but those two are consumed, so
        // the position stands at 10 and the reader counts as finished.
        reader >> Data(out, out + 4);
        ADD_FAILURE();
    } catch (const EndOfFileError& e) {
        EXPECT_EQ(e.GetCode(), 97);
    }
    EXPECT_EQ(reader.Position(), 10u);
    EXPECT_TRUE(reader.Finished());
}

TEST_F(FileReadWrite, ReadingLoopChunks)
{
    WriteFile(dir / "empty", "");
    FileReadingPath emptyPath(dir.Location("empty"), false);
    unsigned char buffer[10];
    // Nothing remains from the start, so a loop with the usual condition does not enter its body
    // for an empty file.
    FileReadingLoop none(Data(buffer, buffer + 10), emptyPath, 0);
    EXPECT_EQ(none.Remaining(), 0u);

    WriteFile(dir / "f25", std::string(25, 'x'));
    FileReadingPath path(dir.Location("f25"), false);
    uint64_t total = 0;
    // The first chunk is ready before any increment, and Remaining() still counts the chunk in
    // hand; otherwise the last one would be lost. 25 bytes through a buffer of ten need at least
    // three passes.
    for (FileReadingLoop loop(Data(buffer, buffer + 10), path, 0); loop.Remaining() != 0; ++loop) {
        EXPECT_LE(loop.Chunk().Length(), 10u);
        total += loop.Chunk().Length();
    }
    EXPECT_EQ(total, 25u);

    WriteFile(dir / "f50", std::string(50, 'y'));
    FileReadingPath fifty(dir.Location("f50"), false);
    uint64_t delivered = 0;
    try {
        // The loop is told to expect 100 bytes of a file that has 50. All 50 are handed out first,
        // and the error comes when the loop tries to go on.
        for (FileReadingLoop loop(Data(buffer, buffer + 10), fifty, 0, 100); loop.Remaining() != 0; ++loop)
            delivered += loop.Chunk().Length();
        ADD_FAILURE();
    } catch (const FileReadingLoopEndOfFileError&) {
    }
    EXPECT_EQ(delivered, 50u);
}

TEST_F(FileReadWrite, TruncatedUnderARunningLoopEndsWithItsError)
{
    WriteFile(dir / "shrinking", std::string(100, 's'));
    FileReadingPath path(dir.Location("shrinking"), false);
    unsigned char buffer[10];
    FileReadingLoop loop(Data(buffer, buffer + 10), path, 0);
    EXPECT_EQ(loop.Remaining(), 100u);
    // Another process empties the file.
    const pid_t child = fork();
    // _exit leaves the child without running exit handlers or flushing buffers inherited from the
    // test process, which would print pending output twice.
    if (child == 0) _exit(truncate((dir / "shrinking").c_str(), 0) == 0 ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The loop still expects 100 bytes, but the file is empty by now, so the next chunk cannot be
    // filled.
    EXPECT_THROW(++loop, FileReadingLoopEndOfFileError);

    // The same for ReadFileRange: it stops instead of spinning.
    WriteFile(dir / "range", std::string(100, 'r'));
    FileReadingPath rangePath(dir.Location("range"), false);
    FileReader reader(rangePath, 0);
    // The path was opened while the file had 100 bytes. Ten are left, and the read must end after
    // them although the range asks for more.
    ASSERT_EQ(truncate((dir / "range").c_str(), 10), 0);
    EventReceiver receiver;
    ReadFileRange(reader, Range<uint64_t>{0, 100}, receiver);
    EXPECT_EQ(receiver.bytes.size(), 10u);
}

TEST_F(FileReadWrite, UnseekableFileIsProbed)
{
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Opening a pipe for writing waits until someone opens it for reading, and the reverse holds
    // too. One thread alone would block, so a second process opens the other end.
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open((dir / "fifo").c_str(), O_WRONLY);
        const ssize_t n = write(fd, "abc", 3);
        _exit(n == 3 ? 0 : 1);
    }
    FileReadingPath path(dir.Location("fifo"), false);
    // All bits set means that the length is not known. Code that uses Length() as a size has to
    // allow for this value.
    EXPECT_EQ(path.Length(), ~uint64_t(0));
    // Without a length the reader asks the file itself; where even the position cannot be sought, it is at
    // its end rather than reading for ever.
    FileReader reader(path, 0);
    EXPECT_FALSE(reader.Unfinished());
    EXPECT_TRUE(reader.Finished());
    path.Close();
    int status = 0;
    // Collects the child without judging its status: if the pipe is closed before the child
    // writes, SIGPIPE ends it.
    waitpid(child, &status, 0);
}

TEST_F(FileReadWrite, CountersCopiesAndWorkingDirectory)
{
    DataCounter counter;
    counter.Start();
    counter.Receive(ConstData("abc"));
    EXPECT_EQ(counter.count, 3u);
    // One below the maximum plus three would wrap around to 1. The counter stops at the maximum
    // instead and records the overflow in its flag.
    counter.count = ~uint64_t(0) - 1;
    counter.Receive(ConstData("abc"));
    EXPECT_TRUE(counter.overflowed);
    EXPECT_EQ(counter.count, ~uint64_t(0));

    ConstDataReader source(ConstData("copied"));
    std::string copy;
    StringReceiver copyReceiver(copy);
    CarbonCopyingReader carbon;
    // The returned reader takes its bytes from the source and hands the receiver a copy of what
    // was read. Four of the six bytes fit in the buffer, so the copy is "copi" too and not the
    // whole source.
    DataReader& reader = carbon(source, copyReceiver);
    unsigned char buffer[4];
    Buffer out(buffer, buffer + 4);
    reader >> out;
    EXPECT_EQ(copy, "copi");
    EXPECT_EQ(out.position, buffer + 4);

    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(PathOf(FileUtilitiesPL::GetCurrentDirectory()), cwd);
}

TEST_F(FileReadWrite, OpenModes)
{
    WriteFile(dir / "existing", "old content");
    // OpenNewFile refuses a name that exists, OpenExistingFile one that does not. The two combined
    // modes below accept either and differ in what happens to old content.
    EXPECT_THROW(FileWritingPath(dir.Location("existing"), FileWritingPath::OpenNewFile()), FileExistsError);
    EXPECT_THROW(FileWritingPath(dir.Location("missing"), FileWritingPath::OpenExistingFile()), FileNotFoundError);
    {
        FileWritingPath keep(dir.Location("existing"), FileWritingPath::OpenExistingFileOrNewFile());
        // Opening left the 11 bytes of "old content" in place; the mode that opens as a new file
        // cuts them to 0.
        EXPECT_EQ(keep.Length(), 11u);
    }
    {
        FileWritingPath fresh(dir.Location("new"), FileWritingPath::OpenNewFile());
        EXPECT_EQ(ModeOf(dir / "new"), 0666u & ~CurrentUmask());
        // With close-on-exec set, the descriptor does not pass to programs started while the file
        // is open.
        EXPECT_NE(fcntl(fresh.Descriptor(), F_GETFD) & FD_CLOEXEC, 0);
    }
    FileWritingPath truncated(dir.Location("existing"), FileWritingPath::OpenNewFileOrAsNewFile());
    EXPECT_EQ(truncated.Length(), 0u);
}

TEST_F(FileReadWrite, WritersAndLength)
{
    WriteFile(dir / "f", "head");
    FileWritingPath path(dir.Location("f"), FileWritingPath::OpenExistingFile());
    // The writer starts at offset 4, behind "head", and moves on with each write. Empty data and
    // empty text add nothing and do not disturb the position.
    FileWriter append(path, FileWriter::WritePositionEndOfFile());
    append << ConstData("-tail") << ConstData();
    append << U8("");
    append << U8("!");
    EXPECT_EQ(ReadFileBytes(dir / "f"), "head-tail!");
    // A second writer on the same path has a position of its own. It overwrites the bytes at 1 and
    // 2 and leaves the length as it was.
    FileWriter over(path, 1);
    over << ConstData("EA");
    EXPECT_EQ(ReadFileBytes(dir / "f"), "hEAd-tail!");

    path.SetLength(4);
    EXPECT_EQ(ReadFileBytes(dir / "f"), "hEAd");
    // Growing fills the new part with zero bytes, even where "-tail!" stood before the cut. The
    // expected string is given its length of 8, since the literal would otherwise end at the first
    // zero.
    path.SetLength(8);
    EXPECT_EQ(ReadFileBytes(dir / "f"), std::string("hEAd\0\0\0\0", 8));
    path.SetLength(8);
    EXPECT_EQ(path.Length(), 8u);

    // Read back through a reader on the writing path.
    FileReader reader(path, 0);
    unsigned char buffer[8];
    reader >> Data(buffer, buffer + 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "hEAd");
}

TEST_F(FileReadWrite, UnnamedFileAppearsWholeUnderItsFirstName)
{
    // Lists the names in the test's directory, leaving out those that start with a dot, "." and
    // ".." among them. readdir gives no fixed order, so they are sorted for comparison.
    auto names = [this] {
        std::vector<std::string> found;
        if (DIR* d = ::opendir(dir.Path().c_str())) {
            while (const dirent* e = ::readdir(d))
                if (e->d_name[0] != '.') found.push_back(e->d_name);
            ::closedir(d);
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    FileWritingPath path;
    // A folder that cannot hold one: false, nothing open.
    EXPECT_FALSE(path.OpenUnnamed(dir.Location("missing"), dir.Location("missing/n")));
    EXPECT_FALSE(path.IsOpen());
    if (!path.OpenUnnamed(dir.Location(), dir.Location("n"))) GTEST_SKIP() << "no unnamed files on this file system";
    // Written back to front: offsets 3 to 5 first, then 0. The bytes at 1 and 2 are never written
    // and read as zero, which gives "x\0\0abc".
    FileWriter(path, 3) << ConstData("abc");
    FileWriter(path, 0) << ConstData("x");
    // Until LinkAs succeeds the file has no name, so nobody listing the directory can see it half
    // written.
    EXPECT_TRUE(names().empty());
    WriteFile(dir / "taken", "old");
    EXPECT_FALSE(path.LinkAs(dir.Location("taken")));  // an existing name is never replaced
    EXPECT_EQ(ReadFileBytes(dir / "taken"), "old");
    // A taken name gives false and a missing folder throws. The file stays open after both, and
    // the next call can still give it a name.
    EXPECT_ANY_THROW(path.LinkAs(dir.Location("missing/n")));
    EXPECT_TRUE(path.LinkAs(dir.Location("n")));
    path.Close();
    EXPECT_EQ(ReadFileBytes(dir / "n"), std::string("x\0\0abc", 6));
    {
        FileWritingPath dropped;
        ASSERT_TRUE(dropped.OpenUnnamed(dir.Location(), dir.Location("d")));
        FileWriter(dropped, 0) << ConstData("lost");
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"n", "taken"}));  // a dropped one leaves nothing
}

TEST_F(FileReadWrite, DataSinkAndFlushRetries)
{
    FileWritingPath path(dir.Location("sink"), FileWritingPath::OpenNewFile());
    FileDataSink sink;
    // The sink writes from offset 2 of a new file, so the two bytes before it read as zero.
    DataReceiver& receiver = sink(path, 2);
    receiver.Start();
    receiver.Receive(ConstData("xy"));
    receiver.ReceiveEnd();
    EXPECT_EQ(ReadFileBytes(dir / "sink"), std::string("\0\0xy", 4));

    SleepRecorder sleeps;
    RecordingRetryLog log;
    path.Close();  // fsync of a closed path fails every time
    EXPECT_THROW(path.FlushOnBrokenFilesystemsWithRetry(dir.Location("sink"), log), FileIOError);
    // The pause doubles from 16 up to 1024, and the sum is 16 * (128 - 1) = 2032. Seven pauses
    // mean eight attempts, a shorter schedule than that of the file operations.
    EXPECT_EQ(sleeps.Pauses(), (std::vector<uint32_t>{16, 32, 64, 128, 256, 512, 1024}));
    EXPECT_EQ(sleeps.Total(), 2032u);
    ASSERT_EQ(log.reports.size(), 1u);
    EXPECT_EQ(log.reports[0].operation, "FlushOnBrokenFilesystems");
    EXPECT_EQ(log.reports[0].attempts, 8u);
}

TEST_F(FileReadWrite, DiskFull)
{
    // Opening /dev/full works, and writes to it fail with ENOSPC, so the full disk can be tested
    // without filling one.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    FileWritingPath path(Loc("/dev/full"), FileWritingPath::OpenExistingFile());
    FileWriter writer(path, 0);
    try {
        writer << ConstData("data");
        ADD_FAILURE();
    } catch (const FileDiskFullError& e) {
        EXPECT_EQ(e.FirstPath(), "/dev/full");
        EXPECT_EQ(e.GetCode(), ENOSPC);
    }
}

namespace {

// A line may arrive in several pieces, so they are gathered until the break. Text after the last
// break is added at the end of the stream; if the input ends with a break, no empty line follows.
class LineCollector : public LineReceiver {
public:
    void Start(uint64_t) override {}
    void Receive(ConstData data) override { current.append(data.Chars(), data.Length()); }
    void ReceiveLineBreak(Range<uint64_t>) override
    {
        lines.push_back(current);
        current.clear();
    }
    void ReceiveEnd(uint64_t) override
    {
        if (!current.empty()) lines.push_back(current);
    }
    std::vector<std::string> lines;
    std::string current;
};

class StopAfter : public Interruptor {
public:
    explicit StopAfter(int events) : left(events) {}
    void ThrowOnStopRequest() const override
    {
        // Lets the given number of events pass and throws at the next one. The comparison holds
        // once, since the count goes on below zero. It changes inside a const method and is
        // therefore mutable.
        if (left-- == 0) throw StopRequest();
    }
    mutable int left;
};

}  // namespace

TEST_F(FileReadWrite, LinesAndInterruptions)
{
    // The three usual endings of a line: "\r\n", which must count as one break and not leave an
    // empty line, a lone "\n", and the end of the file.
    WriteFile(dir / "lines", "one\r\ntwo\nthree");
    LineCollector lines;
    ReadFile(dir.Location("lines"), lines, 0);
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"one", "two", "three"}));

    EventReceiver inner;
    InterruptibleReceiver interruptible;
    StopAfter stop(2);  // Start and one Receive pass, the next event stops the stream
    DataReceiver& receiver = interruptible(stop, inner);
    receiver.Start();
    receiver.Receive(ConstData("a"));
    // The stop request is checked before the event is passed on, so the inner receiver never sees
    // "b" and gets no end event either.
    EXPECT_THROW(receiver.Receive(ConstData("b")), StopRequest);
    EXPECT_EQ(inner.events, "SR");
    EXPECT_EQ(inner.bytes, "a");
}
