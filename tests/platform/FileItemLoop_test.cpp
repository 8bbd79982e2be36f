#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "platform/FileErrors.h"
#include "platform/FileItem.h"
#include "platform/FileLoop.h"
#include "platform/FileOperations.h"

using namespace filetest;

namespace {

class FileItemLoop : public testing::Test {
protected:
    TempDir dir;
};

// CRC-32/BZIP2 as the crypto layer's ChecksumReceiver computes it: polynomial 0x04C11DB7 MSB first, register
// from 0xFFFFFFFF; the file item inverts it.
class BZip2Register : public FileChecksumReceiver {
public:
    using DataReceiver::Receive;
    void Start() override { crc = 0xFFFFFFFF; }
    void Receive(ConstData data) override
    {
        for (unsigned char byte : data) {
            crc ^= static_cast<uint32_t>(byte) << 24;
            for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
    }
    void ReceiveEnd() override {}
    uint32_t Register() const override { return crc; }
    uint32_t crc = 0xFFFFFFFF;
};

std::vector<std::string> Names(FileLoop& loop)
{
    std::vector<std::string> names;
    for (; loop.Unfinished(); ++loop) {
        const FileName name = loop->Name();
        const ConstData bytes = name.Bytes();
        names.emplace_back(bytes.Chars(), bytes.Length());
    }
    return names;
}

}  // namespace

TEST_F(FileItemLoop, StatesOfLocations)
{
    WriteFile(dir / "file", "x");
    CreateDirectoryTree(dir.Location("d"));
    ASSERT_EQ(symlink((dir / "d").c_str(), (dir / "dirlink").c_str()), 0);
    ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);

    const FileItem file(dir.Location("file"));
    EXPECT_EQ(file.info.state, 0);
    EXPECT_TRUE(file.IsFile());
    const FileItem link(dir.Location("dirlink"));
    EXPECT_EQ(link.info.state, 1);
    EXPECT_TRUE(link.IsDirectory());
    EXPECT_TRUE(S_ISLNK(link.info.own.st_mode));
    EXPECT_THROW(FileItem(dir.Location("dangling")), FileNotFoundError);
    EXPECT_THROW(FileItem(dir.Location("missing")), FileNotFoundError);
    UnixPlatform::UnixFileInfo dangling;
    EXPECT_EQ(dangling.Set(dir.Location("dangling")), ENOENT);
    EXPECT_EQ(dangling.state, 2);

    EXPECT_TRUE(dir.Location("file").IsFile());
    EXPECT_FALSE(dir.Location("dangling").IsFile());
    EXPECT_FALSE(dir.Location("dangling").IsDirectory());
    EXPECT_THROW(dir.Location("missing").IsFile(), InvalidStats);
    EXPECT_THROW(dir.Location("missing").IsDirectory(), InvalidStats);
    EXPECT_FALSE(dir.Location("file").IsReadOnly());
    chmod(dir.Path().c_str(), 0755);
    chmod((dir / "file").c_str(), 0444);
    EXPECT_EQ(RunAsUnprivileged([&] { return dir.Location("file").IsReadOnly(); }), 0);

    UnixPlatform::UnixFileInfo a, b, never;
    a.Set(dir.Location("file"));
    b.Set(dir.Location("file"));
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(never == never);
    UnixPlatform::FileItem nothing;
    EXPECT_THROW(nothing.IsFile(), FileItemError);
    EXPECT_THROW(nothing.ModificationTime(), FileItemError);
}

TEST_F(FileItemLoop, ModificationTimesInWholeSeconds)
{
    WriteFile(dir / "f", "x");
    timeval times[2] = {{1000, 0}, {2000, 700000}};
    ASSERT_EQ(utimes((dir / "f").c_str(), times), 0);
    FileItem item(dir.Location("f"));
    EXPECT_EQ(item.ModificationTime(), Instant(2000LL * 1000000));
    item.SetModificationTime(Instant(1900000));
    EXPECT_EQ(FileItem(dir.Location("f")).ModificationTime(), Instant(1000000));
    item.SetModificationTime(Instant(-1500000));
    EXPECT_EQ(FileItem(dir.Location("f")).ModificationTime(), Instant(-1000000));
    EXPECT_EQ(FileItem(dir.Location("f")).info.AccessTime(), Instant(1000LL * 1000000));  // kept

    std::vector<FileItem> items;
    WriteFile(dir / "old", "o");
    timeval old[2] = {{10, 0}, {10, 0}};
    utimes((dir / "old").c_str(), old);
    items.emplace_back(dir.Location("f"));
    items.emplace_back(dir.Location("old"));
    std::sort(items.begin(), items.end(), FileItemModTimeComparator());
    EXPECT_EQ(PathOf(items[0].location), dir / "f");  // -1 s is older than 10 s

    SleepRecorder sleeps;
    RecordingRetryLog log;
    unlink((dir / "f").c_str());
    EXPECT_THROW(item.SetModificationTimeWithRetry(Instant(0), log), FileNotFoundError);
    EXPECT_EQ(sleeps.Total(), 2032u);
    ASSERT_EQ(log.reports.size(), 1u);
    EXPECT_EQ(log.reports[0].operation, "SetModificationTime");
    EXPECT_EQ(log.reports[0].attempts, 8u);
}

TEST_F(FileItemLoop, ChecksumIsCrc32Bzip2)
{
    WriteFile(dir / "abc", "abc");
    WriteFile(dir / "empty", "");
    SetFileChecksumReceiverMaker(nullptr);
    EXPECT_THROW(FileItem(dir.Location("abc")).Checksum(), FileChecksumUnavailable);
    SetFileChecksumReceiverMaker([] { return std::unique_ptr<FileChecksumReceiver>(new BZip2Register); });
    EXPECT_EQ(FileItem(dir.Location("abc")).Checksum(), 0x648CBB73u);  // not zlib's 0x352441C2
    EXPECT_EQ(FileItem(dir.Location("empty")).Checksum(), 0u);
    std::string big(10000, '\x5a');
    WriteFile(dir / "big", big);
    BZip2Register whole;
    whole.Receive(ConstData(big.data(), big.size()));
    EXPECT_EQ(FileItem(dir.Location("big")).Checksum(), ~whole.crc);  // every chunk reaches the register
    SetFileChecksumReceiverMaker(nullptr);
}

TEST_F(FileItemLoop, LoopsOverMissingAndEmptyDirectories)
{
    FileLoop missing(dir.Location("missing"), U8(""), false);
    EXPECT_TRUE(missing.Finished());
    EXPECT_THROW(*missing, FileLoopUninitialized);
    WriteFile(dir / "plain", "x");
    FileLoop plain(dir.Location("plain"), U8(""), false);
    EXPECT_THROW(*plain, FileLoopUninitialized);
    CreateDirectoryTree(dir.Location("empty"));
    FileLoop empty(dir.Location("empty"), U8(""), false);
    EXPECT_TRUE(empty.Finished());
    EXPECT_THROW(*empty, UnixPlatform::FileLoop::InvalidIteratorPosition);
}

TEST_F(FileItemLoop, LoopOrderPatternsAndDots)
{
    for (const char* name : {"b.TXT", "a.txt", "c.txt.bak", ".hidden", "B", "abc", "ac", "\xc3\xa9"})
        WriteFile(dir / name, "x");
    FileLoop all(dir.Location(), U8(""), false);
    EXPECT_EQ(Names(all), (std::vector<std::string>{".hidden", "B", "a.txt", "abc", "ac", "b.TXT", "c.txt.bak",
                                                    "\xc3\xa9"}));  // bytes, not the locale's collation
    FileLoop txt(dir.Location(), U8("*.txt"), false);
    EXPECT_EQ(Names(txt), (std::vector<std::string>{"a.txt"}));
    FileLoop one(dir.Location(), U8("a?c"), false);
    EXPECT_EQ(Names(one), (std::vector<std::string>{"abc"}));
    for (const char* pattern : {"*", "**"}) {
        FileLoop every(dir.Location(), Ref(pattern), false);
        EXPECT_EQ(Names(every).size(), 8u) << pattern;
    }
    FileLoop loop(dir.Location(), U8("a*"), false);
    EXPECT_EQ(PathOf(loop->location), dir / "a.txt");
    EXPECT_TRUE(loop->IsFile());
}

TEST_F(FileItemLoop, BrokenLinksAndContentTypes)
{
    WriteFile(dir / "a.ywf", "x");
    WriteFile(dir / "b.txt", "x");
    ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "c.ywf").c_str()), 0);
    auto walk = [&] {
        for (FileLoop loop(dir.Location(), U8(""), false); loop.Unfinished(); ++loop) {
        }
    };
    EXPECT_THROW(walk(), FileNotFoundError);  // when c.ywf becomes current
    {
        FileLoop tolerant(dir.Location(), U8(""), true);
        EXPECT_EQ(Names(tolerant).size(), 3u);
    }
    unlink((dir / "c.ywf").c_str());
    WriteFile(dir / "d.YWF", "x");
    FileLoop advice(dir.Location(), AdviceFileTypes::Advice());
    EXPECT_EQ(Names(advice), (std::vector<std::string>{"a.ywf"}));
}

TEST_F(FileItemLoop, RawByteNames)
{
    WriteFile(dir / "bad\xff", "x");
    WriteFile(dir / "good", "x");
    FileLoop plain(dir.Location(), U8(""), false);
    EXPECT_EQ(Names(plain).size(), 2u);  // the UTF-8 road copies the bytes
    {
        FileLoop strict;
        EXPECT_THROW(strict.InspectorStart(dir.Location(), U8(""), true, false), FileIOError);
    }
    FileLoop kept;
    kept.InspectorStart(dir.Location(), U8(""), true, true);
    ASSERT_TRUE(kept.Unfinished());
    EXPECT_TRUE(kept->location.IsBinary());
    EXPECT_EQ(PathOf(kept->location), dir / "bad\xff");
    ++kept;
    EXPECT_FALSE(kept->location.IsBinary());

    const auto* b = reinterpret_cast<const uint8_t*>(dir.Path().data());
    const FileLocation rawDir{UStringRef<Binary8Bit>(b, b + dir.Path().size())};
    FileLoop raw;
    raw.InspectorStart(rawDir, U8("g*"), false, false);
    ASSERT_TRUE(raw.Unfinished());
    EXPECT_TRUE(raw->location.IsBinary());
    EXPECT_EQ(PathOf(raw->location), dir / "good");
}
