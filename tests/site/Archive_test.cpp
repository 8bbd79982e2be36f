/*
 * Checks that site archives are written and unpacked byte for byte as the format asks, and that
 * unpacking stays within its folder. Record builds records by hand as an independent reference:
 * writer output is compared with such bytes, and Unpack feeds them to the reader, which creates
 * files below a temporary directory. Other tests drive SiteFileTarget directly, where content is
 * written first and appears under the target's name only on commit. Names, symbolic links, size
 * limits and damaged input each have their own test.
 */
#include "site/ArchiveWriter.h"
#include "site/ReadArchive.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SiteTestSupport.h"
#include "core/NoMoreData.h"
#include "core/StringReceiver.h"
#include "formats/FormatError.h"
#include "platform/FileErrors.h"
#include "platform/FileItem.h"
#include "platform/FileRetry.h"
#include "platform/FileWriting.h"
#include "site/CompressedFileErrors.h"
#include "site/SiteFileTarget.h"
#include "text/time/TextToTime.h"

using namespace sitetest;

namespace {

// Its 31 characters are the 0x1f length byte in the fixture. When() has to name the same moment,
// because the writer's output is compared with this text byte for byte.
const std::string timeText = "Tue, 15 Dec 2026 05:50:36 +0000";

Instant When() { return Instant(TextToTime(U8("Tue, 15 Dec 2026 05:50:36 +0000"))); }

UStringRef<UTF8> Ref(const std::string& s)
{
    const auto* b = reinterpret_cast<const uint8_t*>(s.data());
    return UStringRef<UTF8>(b, b + s.size());
}

// Takes an explicit length because the literals hold NUL bytes, at which a plain C string
// conversion would stop.
std::string S(const char* bytes, size_t n) { return std::string(bytes, n); }

// One record in the format, written by hand.
std::string Record(const std::string& name, const std::string& content, bool withNul = true, char kind = '_')
{
    std::string r;
    r += kind;
    // The length is a single byte and counts the closing NUL, so "../x" gives 5. An empty name
    // with its NUL gives 1, which keeps it distinct from the end record's 0.
    r += static_cast<char>(name.size() + (withNul ? 1 : 0));
    r += name;
    if (withNul)
        r += '\0';
    r += static_cast<char>(timeText.size());
    r += timeText;
    const uint32_t n = static_cast<uint32_t>(content.size());
    r += S(reinterpret_cast<const char*>(&n), 4);  // little-endian host
    return r + content;
}

// A kind byte followed by a name length of zero; no time, size or content comes after it.
const std::string endRecord = S("_\0", 2);

// sub/ and sub/a.txt, byte by byte.
const std::string fixture = S("_\x05sub/\0\x1f", 8) + timeText + S("\0\0\0\0", 4) + S("_\x0asub/a.txt\0\x1f", 13) +
                            timeText + S("\x05\0\0\0", 4) + "hello" + S("_\0", 2);

void Unpack(const std::string& bytes, const FileLocation& folder, uint64_t limit = 0)
{
    ConstDataReader reader(ConstData(bytes.data(), bytes.size()));
    ReadArchive(reader, folder, limit);
}

int64_t MTimeSeconds(const std::string& path)
{
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mtime;
}

}  // namespace

TEST(Archive, WriterMatchesTheHandWrittenFixture)
{
    std::string plain;
    StringReceiver sink(plain);
    ArchiveWriter writer(sink, ArchiveWriter::plain, ArchiveWriter::sizes32Bit, ArchiveWriter::defaultEncoding);
    // The name is passed without a slash and the writer adds it: the record holds "sub/" and a
    // NUL, hence the length 5 in the fixture.
    writer.StartDirectory(U8("sub"), When());
    writer.StartFile(U8("sub/a.txt"), When(), 5) << ConstData("hello");
    writer.End();
    EXPECT_EQ(plain, fixture);

    // Compressed into a file: the signature, the content's CRC, and a zlib stream of the same records.
    TempDir dir;
    {
        // The inner block ends the lives of the writer and the output file before the archive is
        // read back.
        FileWritingPath out(dir.Location("a.arc"), FileWritingPath::OpenNewFileOrAsNewFile());
        ArchiveWriter compressed(out, ArchiveWriter::compressed, ArchiveWriter::sizes32Bit,
                                 ArchiveWriter::defaultEncoding);
        WriteBytes(dir / "hello.txt", "hello");
        ::mkdir((dir / "sub").c_str(), 0777);
        // Name and time in the archive come from the arguments, not from the source: hello.txt is
        // stored as sub/a.txt with the fixed time. This is what makes the result comparable with
        // the fixture.
        compressed.AddFile(dir.Location("sub"), U8("sub"), When());
        compressed.AddFile(dir.Location("hello.txt"), U8("sub/a.txt"), When());
        compressed.End();
    }
    const std::string file = ReadBytes(dir / "a.arc");
    EXPECT_EQ(file, CompressedForm(fixture, Bzip2Crc(fixture)));
}

TEST(Archive, ReadsPlainAndCompressedArchivesIntoTheFolder)
{
    TempDir dir;
    WriteBytes(dir / "c.arc", CompressedForm(fixture, 0));
    for (const char* form : {"plain", "compressed"}) {
        // Each form unpacks into a folder of its own, so the second pass cannot succeed on files
        // left by the first.
        const std::string out = dir / form;
        ::mkdir(out.c_str(), 0777);
        if (std::string(form) == "plain")
            Unpack(fixture, Loc(out));
        else
            ReadArchive(dir.Location("c.arc"), Loc(out), 0);
        EXPECT_EQ(ReadBytes(out + "/sub/a.txt"), "hello") << form;
        EXPECT_EQ(MTimeSeconds(out + "/sub/a.txt"), When().Microseconds() / 1000000) << form;
    }
    // The end record alone is a valid (empty) archive.
    const std::string empty = dir / "empty";
    ::mkdir(empty.c_str(), 0777);
    EXPECT_NO_THROW(Unpack(endRecord, Loc(empty)));
}

// The entries of a folder, sorted.
std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list instead of an error.
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void WriteInto(SiteFileTarget& file, const std::string& bytes)
{
    FileDataSink sink(FileDataSink::DoNotFlush);
    DataReceiver& out = sink(file.Path(), 0);
    // Start, Receive and ReceiveEnd are called in this order, and nothing is committed here: what
    // becomes of the content is up to the caller.
    out.Start();
    out.Receive(ConstData(bytes.data(), bytes.size()));
    out.ReceiveEnd();
}

TEST(Archive, FileTargetReplacesTheTargetWholeWithItsTimeAndMode)
{
    TempDir dir;
    WriteBytes(dir / "t", "old content");
    ::chmod((dir / "t").c_str(), 0600);
    const mode_t mode = NewSiteFileMode();
    {
        SiteFileTarget file(dir.Location(), dir.Location("t"), mode);
        WriteInto(file, "new");
        // Set before the commit, so the file already carries its time when it takes the target's
        // name.
        file.SetModificationTime(When());
        EXPECT_EQ(ReadBytes(dir / "t"), "old content");  // nothing moves before the commit
        // The new content has no name yet (an unnamed file) or a temporary one beside the target.
        const std::vector<std::string> during = Entries(dir.Path());
        ASSERT_GE(during.size(), 1u);
        ASSERT_LE(during.size(), 2u);
        // The list is sorted and "t" is a prefix of "tavrix", so the target comes first. A
        // temporary name is "tavrix" plus six more characters, 12 in all.
        EXPECT_EQ(during[0], "t");
        if (during.size() == 2) {
            EXPECT_EQ(during[1].rfind("tavrix", 0), 0u) << during[1];
            EXPECT_EQ(during[1].size(), 12u);
        }
        file.CommitUnsynced();
    }
    EXPECT_EQ(ReadBytes(dir / "t"), "new");
    EXPECT_EQ(MTimeSeconds(dir / "t"), When().Microseconds() / 1000000);
    struct stat st;
    ASSERT_EQ(::stat((dir / "t").c_str(), &st), 0);
    // The replaced file had mode 0600; the result must have the mode given to the constructor
    // instead of inheriting the old one.
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"t"});

    // A new target; one abandoned (and one dropped unfinished) leaves the target and no temporary behind.
    {
        SiteFileTarget file(dir.Location(), dir.Location("n"), mode);
        WriteInto(file, "n");
        file.Commit();
    }
    EXPECT_EQ(ReadBytes(dir / "n"), "n");
    {
        SiteFileTarget file(dir.Location(), dir.Location("t"), mode);
        WriteInto(file, "lost");
        file.Abandon();
    }
    {
        // Neither committed nor abandoned: the destructor alone has to discard the new content.
        SiteFileTarget file(dir.Location(), dir.Location("t"), mode);
        WriteInto(file, "lost");
    }
    EXPECT_EQ(ReadBytes(dir / "t"), "new");
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"n", "t"}));
    // A target in a folder that does not exist fails before anything is written.
    EXPECT_ANY_THROW(SiteFileTarget(dir.Location(), dir.Location("missing/x"), mode));
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"n", "t"}));
}

TEST(Archive, NamesStayInsideTheFolder)
{
    TempDir dir;
    // One level below the temporary directory, so a name that climbed out with ".." would land
    // where the checks at the end can see it.
    const std::string out = dir / "out";
    ::mkdir(out.c_str(), 0777);
    // Climbing parts and leading slashes are dropped and a backslash separates like a slash, so
    // "a/../../z" ends up as z in the folder. The content of the skipped records must still be
    // read past, or the next record would begin in the middle of it and plain-no-nul would not
    // unpack.
    const std::string archive = Record("../x", "1") + Record("..\\..\\y", "2") + Record("a/../../z", "3") +
                                Record("/abs", "4") + Record("", "skipped") + Record(".", "skipped") +
                                Record("..", "skipped") + Record("plain-no-nul", "5", false) + Record("/", "", false) +
                                endRecord;
    Unpack(archive, Loc(out));
    EXPECT_EQ(ReadBytes(out + "/x"), "1");
    EXPECT_EQ(ReadBytes(out + "/y"), "2");
    EXPECT_EQ(ReadBytes(out + "/z"), "3");
    EXPECT_EQ(ReadBytes(out + "/abs"), "4");
    EXPECT_EQ(ReadBytes(out + "/plain-no-nul"), "5");
    EXPECT_FALSE(Exists(dir / "x"));
    EXPECT_FALSE(Exists(dir / "y"));
    EXPECT_FALSE(Exists(dir / "z"));
}

TEST(Archive, NoWritingThroughSymbolicLinks)
{
    TempDir dir;
    const std::string out = dir / "out";
    ::mkdir(out.c_str(), 0777);
    ::mkdir((dir / "elsewhere").c_str(), 0777);
    WriteBytes(dir / "victim", "keep");
    // Both links lie inside the folder and point to siblings outside it. The three archives then
    // try to write a file below the directory link, over the file link, and to create a folder
    // below the directory link.
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (out + "/dirlink").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "victim").c_str(), (out + "/filelink").c_str()), 0);

    EXPECT_THROW(Unpack(Record("dirlink/x.txt", "bad") + endRecord, Loc(out)), SymbolicLinkInSiteFolder);
    EXPECT_THROW(Unpack(Record("filelink", "bad") + endRecord, Loc(out)), SymbolicLinkInSiteFolder);
    EXPECT_THROW(Unpack(Record("dirlink/deeper/", "") + endRecord, Loc(out)), SymbolicLinkInSiteFolder);
    EXPECT_FALSE(Exists(dir / "elsewhere/x.txt"));
    EXPECT_FALSE(Exists(dir / "elsewhere/deeper"));
    EXPECT_EQ(ReadBytes(dir / "victim"), "keep");
}

TEST(Archive, Utf8NamesCarryTheMarker)
{
    const std::string name = "caf\xC3\xA9.txt";
    std::string plain;
    StringReceiver sink(plain);
    ArchiveWriter writer(sink, ArchiveWriter::plain, ArchiveWriter::sizes32Bit, ArchiveWriter::defaultEncoding);
    writer.StartFile(Ref(name), When(), 1) << ConstData("x");
    writer.End();
    // The marker is one "2" ahead of the first record. The record's length byte counts bytes, not
    // characters: the accented letter takes two, so the name has 9 and the length with its NUL is
    // 10.
    EXPECT_EQ(plain, "2" + Record(name, "x") + endRecord);

    TempDir dir;
    Unpack(plain, dir.Location());
    EXPECT_EQ(ReadBytes(dir / name), "x");
}

TEST(Archive, WriterLimits)
{
    std::string plain;
    StringReceiver sink(plain);
    ArchiveWriter writer(sink, ArchiveWriter::plain, ArchiveWriter::sizes32Bit, ArchiveWriter::defaultEncoding);
    // 254 characters and the NUL make 255, the most a length byte can hold.
    EXPECT_NO_THROW(writer.StartFile(Ref(std::string(254, 'n')), When(), 0));
    EXPECT_EQ(static_cast<unsigned char>(plain[1]), 255u);
    // Taken after the one accepted record. The refused calls that follow must throw before sending
    // anything, since a partial record would spoil the archive.
    const size_t before = plain.size();
    EXPECT_THROW(writer.StartFile(Ref(std::string(255, 'n')), When(), 0), ArchiveWriterError);
    // 254 characters, the added slash and the NUL make 256, one more than fits.
    EXPECT_THROW(writer.StartDirectory(Ref(std::string(254, 'n')), When()), ArchiveWriterError);  // with its "/"
    EXPECT_THROW(writer.StartFile(U8(""), When(), 0), ArchiveWriterError);
    EXPECT_THROW(writer.StartDirectory(U8(""), When()), ArchiveWriterError);
    // 0xFFFFFFFF would still fit in four bytes, yet the 32-bit form refuses it.
    EXPECT_THROW(writer.StartFile(U8("big"), When(), 0xFFFFFFFFull), ArchiveWriterFileTooBigError);
    EXPECT_EQ(plain.size(), before);

    std::string wide;
    StringReceiver wideSink(wide);
    ArchiveWriter wideWriter(wideSink, ArchiveWriter::plain, ArchiveWriter::sizes64Bit,
                             ArchiveWriter::defaultEncoding);
    wideWriter.StartFile(U8("big"), When(), 5000000000ull);
    EXPECT_EQ(wide.substr(0, 1), "1");
    // With no content written, the output ends with the size field: 5000000000 is 0x12A05F200,
    // stored in eight bytes with the lowest first.
    EXPECT_EQ(wide.substr(wide.size() - 8), S("\x00\xF2\x05\x2A\x01\x00\x00\x00", 8));
}

TEST(Archive, MalformedArchives)
{
    TempDir dir;
    // The position in this array is also the name of the folder the case unpacks into, and the
    // checks after the loop use 3 and 4, so new cases belong at the end. Adjacent literals such as
    // "\x02" "a" are kept apart because the hex escape would otherwise take in the letter.
    struct Case {
        std::string bytes;
        const char* why;
        bool formatError;
    } cases[] = {
        {S("X\x02" "a\0", 4), "unknown kind", true},
        {S("_\x02" "a\0\x00", 5), "zero time length", true},
        {Record("d/", "xy") + endRecord, "folder with a size", true},
        {Record("short", "12345").substr(0, Record("short", "12345").size() - 2), "content cut short", false},
        {Record("a", "1"), "no end record", false},
    };
    for (const Case& c : cases) {
        const std::string out = dir / std::to_string(&c - cases);
        ::mkdir(out.c_str(), 0777);
        // Data that breaks the format gives FormatError, while data that merely stops too early
        // gives NoMoreData.
        if (c.formatError)
            EXPECT_THROW(Unpack(c.bytes, Loc(out)), FormatError) << c.why;
        else
            EXPECT_THROW(Unpack(c.bytes, Loc(out)), NoMoreData) << c.why;
    }
    // The file whose content was cut short is not left behind.
    EXPECT_FALSE(Exists(dir / "3/short"));
    // This record was complete before the missing end record was noticed, so its file stays.
    EXPECT_EQ(ReadBytes(dir / "4/a"), "1");

    // A compressed archive that inflates past its limit.
    const std::string big = Record("big", std::string(20000, 'b')) + endRecord;
    ::mkdir((dir / "limited").c_str(), 0777);
    // The 20000 content bytes pass the limit of 4096 once inflated, however small the compressed
    // form is.
    EXPECT_THROW(Unpack(CompressedForm(big, 0), dir.Location("limited"), 4096), UntrustedByteLimitExceeded);
}

// Counts the pauses of the file-retry loops instead of sleeping them.
struct RetryPauses {
    // Static because the sleeper is a lambda without captures. Objects of this type therefore
    // share one count, and each constructor sets it back to zero.
    static inline int count = 0;
    RetryPauses()
    {
        count = 0;
        UnixPlatform::SetFileRetrySleeper([](uint32_t) { ++count; });
    }
    ~RetryPauses() { UnixPlatform::SetFileRetrySleeper(nullptr); }
};

TEST(Archive, FileRecordNamedAsAnExistingFolderFailsWithoutRetrying)
{
    // No pause can turn a folder into a file: the record fails at once, whatever is in the folder, and the
    // folder and what it holds stay as they were.
    TempDir dir;
    for (const char* kind : {"empty", "full"}) {
        const std::string out = dir / kind;
        ::mkdir(out.c_str(), 0777);
        const bool full = std::string(kind) == "full";
        // The closing slash makes "d/" a folder, and the later record "d" asks for a file of the
        // same name. The full variant puts a file into the folder in between.
        const std::string folderFirst = Record("d/", "") + (full ? Record("d/inside", "kept") : "") +
                                        Record("d", "a file where the folder is") + endRecord;
        RetryPauses pauses;
        EXPECT_THROW(Unpack(folderFirst, Loc(out)), DirectoryFoundError) << kind;
        EXPECT_EQ(pauses.count, 0) << kind;
        struct stat st;
        ASSERT_EQ(::stat((out + "/d").c_str(), &st), 0) << kind;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << kind;
        // Only the folder is listed, so the failed record left no temporary file beside it.
        EXPECT_EQ(Entries(out), std::vector<std::string>{"d"}) << kind;
        if (full) {
            EXPECT_EQ(ReadBytes(out + "/d/inside"), "kept");
        }
    }
    // The same through a file target on its own, before anything is written.
    ::mkdir((dir / "t").c_str(), 0777);
    // The object from the loop is gone by now, so this one installs the sleeper anew and counts
    // from zero.
    RetryPauses pauses;
    EXPECT_THROW(SiteFileTarget(dir.Location(), dir.Location("t"), NewSiteFileMode()), DirectoryFoundError);
    EXPECT_EQ(pauses.count, 0);
}

TEST(Archive, ReservedNames)
{
    // Case does not matter for the fixed names, and a leading underscore reserves any name. The
    // names below miss narrowly: an extra character at the end, an underscore in the middle, or no
    // extension.
    for (const char* name : {"Index.txt", "index.TXT", "ARCHIVE.dat", "Index.tmp", "_anything"})
        EXPECT_TRUE(ArchivedReservedName(FileName(Ref(name)))) << name;
    for (const char* name : {"Index.txt2", "a_b", "Archive"})
        EXPECT_FALSE(ArchivedReservedName(FileName(Ref(name)))) << name;
}
