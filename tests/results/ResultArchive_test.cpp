// Result archives: section framing, the "##SN001" wrapper in stream and file mode, and reading sections back.

#include "results/ResultArchiveSectionReader.h"
#include "results/ResultArchiveWriter.h"
#include "results/ResultFileSignatures.h"
#include "results/UncompressedFileWriter.h"

#include "core/NoMoreData.h"
#include "core/StringReceiver.h"
#include "crypto/ChecksumReceiver.h"
#include "formats/FormatError.h"
#include "platform/FileReadingLoop.h"

#include "ResultsTestSupport.h"

#include <fcntl.h>
#include <unistd.h>

using namespace resultstest;

namespace {

std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int value : values)
        out.push_back(static_cast<char>(value));
    return out;
}

std::string Section(const std::string& content)
{
    std::string length;
    // Goes from the top byte down, so a size of 300 (0x012C) gives six zero bytes, then 0x01 at i
    // = 1 and 0x2C at i = 0. The widening to 64 bits keeps the shift by 56 defined where size_t is
    // narrower.
    for (int i = 7; i >= 0; --i)
        length.push_back(static_cast<char>((static_cast<uint64_t>(content.size()) >> (8 * i)) & 0xFF));
    return "PRFILE:" + length + content;
}

// Stops the copy once the header and a few bytes have passed: the content of a huge file is never needed.
class HeadReceiver : public DataReceiver {
public:
    struct Enough {};
    using DataReceiver::Receive;
    void Start() override {}
    void Receive(ConstData data) override
    {
        bytes.append(data.Chars(), data.Length());
        // 15 is the 7-byte separator plus the 8-byte length. The data is appended before the
        // check, so bytes may run past 15 and the test compares a prefix.
        if (bytes.size() >= 15)
            throw Enough();
    }
    void ReceiveEnd() override {}
    std::string bytes;
};

class ResultArchiveTest : public ResultsTest {
protected:
    // The archive of the files, written in stream mode into a string.
    std::string Archive(const std::vector<std::string>& names)
    {
        std::string out;
        StringReceiver receiver(out);
        ResultArchiveWriter writer;
        ResultArchiveReceiver& archive = writer(receiver);
        archive.Start();
        for (const std::string& name : names)
            ArchiveResultFile(archive, Location(name));
        archive.ReceiveEnd();
        return out;
    }
};

} // namespace

TEST_F(ResultArchiveTest, SectionsCarryTheirLengthBigEndianAndTheContentUnchanged)
{
    WriteFile(Path("empty"), "");
    WriteFile(Path("three"), std::string(300, 'x'));
    WriteFile(Path("text"), std::string("a\0b", 3));

    // With no files nothing comes out, so the archive has no header or trailer of its own; an
    // empty file still gives the 15 bytes of its section header.
    EXPECT_EQ(Archive({}), "");
    EXPECT_EQ(Archive({"empty"}), "PRFILE:" + std::string(8, '\0'));
    EXPECT_EQ(Archive({"three"}).substr(0, 15), "PRFILE:" + Bytes({0, 0, 0, 0, 0, 0, 0x01, 0x2C}));
    EXPECT_EQ(Archive({"three", "empty", "text"}),
              Section(std::string(300, 'x')) + Section("") + Section(std::string("a\0b", 3)));

    std::string out;
    StringReceiver receiver(out);
    ResultArchiveWriter writer;
    writer(receiver).Start();
    ArchiveResultString(writer, U8(""));
    ArchiveResultString(writer, U8("report"));
    writer.ReceiveEnd();
    EXPECT_EQ(out, Section("") + Section("report"));
}

TEST_F(ResultArchiveTest, FilesThatCannotBeExaminedOrChangeWhileCopiedAreRefused)
{
    std::string out;
    StringReceiver receiver(out);
    ResultArchiveWriter writer;
    writer(receiver).Start();
    try {
        ArchiveResultFile(writer, Location("missing"));
        FAIL() << "a missing file was archived";
    } catch (const FileItemError& error) {
        EXPECT_EQ(error.GetCode(), 0);
    }
    EXPECT_EQ(out, "") << "nothing of the section may be written";

    // A file that shrinks between examination and copy: the recorded length cannot be delivered.
    class ShrinkingArchive : public ResultArchiveWriter {
    public:
        explicit ShrinkingArchive(std::string path) : m_path(std::move(path)) {}
        // StartFile gets the size already examined and runs before the content is copied, which
        // makes it the place to change the file in between. Here 5000 bytes are announced while 10
        // are left to read, so the copy meets the end of the file early.
        DataReceiver& StartFile(uint64_t size) override
        {
            EXPECT_EQ(::truncate(m_path.c_str(), 10), 0);
            return ResultArchiveWriter::StartFile(size);
        }
        std::string m_path;
    };
    WriteFile(Path("shrinking"), std::string(5000, 's'));
    ShrinkingArchive shrinking(Path("shrinking"));
    shrinking(receiver).Start();
    EXPECT_THROW(ArchiveResultFile(shrinking, Location("shrinking")), FileReadingLoopEndOfFileError);

    // One that grows: its recorded length no longer describes it.
    class GrowingArchive : public ShrinkingArchive {
    public:
        using ShrinkingArchive::ShrinkingArchive;
        // Calls ResultArchiveWriter::StartFile directly, since the ShrinkingArchive override would
        // cut the file to 10 bytes again. The file was examined at 100 bytes and holds 9000 by the
        // time it is copied.
        DataReceiver& StartFile(uint64_t size) override
        {
            WriteFile(m_path, std::string(9000, 'g'));
            return ResultArchiveWriter::StartFile(size);
        }
    };
    WriteFile(Path("growing"), std::string(100, 'g'));
    GrowingArchive growing(Path("growing"));
    growing(receiver).Start();
    EXPECT_THROW(ArchiveResultFile(growing, Location("growing")), ArchivedFileChanged);
}

TEST_F(ResultArchiveTest, ASparseFileOfFiveGibibytesKeepsItsWholeLength)
{
    // 5 GiB is 0x140000000, which does not fit 32 bits: a length narrowed on the way would come
    // out as 0x40000000 and lose the 0x01 byte expected below.
    const uint64_t size = 5ULL << 30;
    const int fd = ::open(Path("sparse").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Sets the size without writing data, so on a file system with sparse files the test takes
    // almost no disk space.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);

    HeadReceiver head;
    ResultArchiveWriter writer;
    writer(head);
    EXPECT_THROW(ArchiveResultFile(writer, Location("sparse")), HeadReceiver::Enough);
    EXPECT_EQ(head.bytes.substr(0, 15), "PRFILE:" + Bytes({0, 0, 0, 0x01, 0x40, 0, 0, 0}));
}

TEST(ResultChecksum, IsCRC32BZIP2NotTheReflectedZlibForm)
{
    ChecksumReceiver checksum;
    checksum.Start();
    checksum.Receive(ConstData("123456789"));
    // The usual check input for CRC variants. The reflected form used by zlib gives 0xCBF43926 for
    // the same nine digits, so the two cannot be confused here.
    EXPECT_EQ(checksum.Checksum(), 0xFC891918u);
    // Start resets the running value. With no data the all-ones start value and the final
    // inversion cancel out, which gives 0.
    checksum.Start();
    EXPECT_EQ(checksum.Checksum(), 0u);
}

TEST_F(ResultArchiveTest, UncompressedDocumentsDifferBetweenModesOnlyInTheCheckValue)
{
    WriteFile(Path("a"), "first report");
    WriteFile(Path("b"), std::string(5000, 'b'));
    const std::string payload = Archive({"a", "b"});

    // Chains the archive writer to the wrapper, and the wrapper to either the file or the string.
    // The file is opened in both modes and closed before it is read back.
    auto writeDocument = [this](const std::vector<std::string>& names, bool fileMode) {
        std::string streamed;
        StringReceiver receiver(streamed);
        FileWritingPath file(Location("document"), FileWritingPath::OpenNewFileOrAsNewFile());
        UncompressedFileWriter wrapper;
        ResultArchiveWriter writer;
        ResultArchiveReceiver& archive = writer(fileMode ? wrapper(file, 0) : wrapper(receiver));
        archive.Start();
        for (const std::string& name : names)
            ArchiveResultFile(archive, Location(name));
        archive.ReceiveEnd();
        file.Close();
        return fileMode ? ReadFile(Path("document")) : streamed;
    };

    const std::string streamed = writeDocument({"a", "b"}, false);
    const std::string filed = writeDocument({"a", "b"}, true);
    ChecksumReceiver checksum;
    checksum.Start();
    checksum.Receive(ConstData(payload.data(), payload.size()));
    const uint32_t crc = checksum.Checksum();

    // The check value is known only after the last payload byte, so stream mode leaves its four
    // bytes zero. The count of 8 includes the signature's closing zero byte.
    EXPECT_EQ(streamed, std::string("##SN001\0", 8) + std::string(4, '\0') + payload);
    EXPECT_EQ(filed.substr(0, 8), std::string("##SN001\0", 8));
    // In file mode bytes 8 to 11 hold the CRC of the payload alone, most significant byte first;
    // the 12 bytes in front of the payload are not part of it.
    EXPECT_EQ(filed.substr(8, 4), Bytes({int(crc >> 24), int((crc >> 16) & 0xFF), int((crc >> 8) & 0xFF), int(crc & 0xFF)}));
    EXPECT_EQ(filed.substr(12), payload);

    // An archive without files: the signature and a zero check value in both modes.
    EXPECT_EQ(writeDocument({}, true), std::string("##SN001\0", 8) + std::string(4, '\0'));
    // Both modes agree here because the checksum of no data is itself 0.
    EXPECT_EQ(writeDocument({}, false), std::string("##SN001\0", 8) + std::string(4, '\0'));
    EXPECT_EQ(Str(UncompressedFileSignature()), std::string("##SN001\0", 8));
    EXPECT_EQ(Str(EncryptedFileSignature()), std::string("##SE001\0", 8));
}

TEST(ResultArchiveSectionReader, SectionsReadBackAndUnreadOnesAreSkipped)
{
    const std::string archive = Section("first") + Section(std::string(10000, 'y')) + Section("") + Section("last");
    ConstDataReader in(ConstData(archive.data(), archive.size()));
    std::vector<std::string> read;
    int index = 0;
    while (in.Unfinished()) {
        ResultArchiveSectionReader section(in);
        // Sections 0 and 2 are read, 1 and 3 are dropped untouched. A dropped reader has to move
        // the input past its remaining content; otherwise the next one would find 'y' bytes where
        // the separator belongs.
        if (index++ % 2 == 0)
            read.push_back(ReadReader(section));
        else
            read.push_back("(skipped)");
    }
    EXPECT_EQ(read, (std::vector<std::string>{"first", "(skipped)", "", "(skipped)"}));

    {
        ConstDataReader skip(ConstData(archive.data(), archive.size()));
        { ResultArchiveSectionReader dropped(skip); }
        ResultArchiveSectionReader next(skip);
        EXPECT_EQ(ReadReader(next).size(), 10000u) << "the reader stands at the next separator";
    }
}

TEST(ResultArchiveSectionReader, MalformedHeadersAndShortContent)
{
    struct Case {
        std::string input;
        bool formatError;
    };
    // Wrong bytes are a format error, while correct bytes that stop too soon are NoMoreData: the
    // first case matches 6 of 7 separator bytes, the last has 5 of 8 length bytes.
    const std::vector<Case> cases = {
        {"PRFILE", false},                                    // ends inside the separator
        {"PRFILE;" + std::string(8, '\0'), true},             // wrong last separator byte
        {"XXFILE:" + std::string(8, '\0'), true},             // wrong separator
        {"PRFILE:" + std::string(5, '\0'), false},            // ends inside the length
    };
    for (const Case& c : cases) {
        ConstDataReader in(ConstData(c.input.data(), c.input.size()));
        // The braces matter: with parentheses the statement would declare a new variable named in
        // instead of building a reader from the existing one.
        if (c.formatError)
            EXPECT_THROW(ResultArchiveSectionReader{in}, FormatError) << c.input;
        else
            EXPECT_THROW(ResultArchiveSectionReader{in}, NoMoreData) << c.input;
    }

    // Content cut short: the reader finishes with the input; an exact read says NoMoreData.
    const std::string cut = Section("0123456789").substr(0, 20);
    // The 20 bytes are the 15 of the header and 5 of content, while the header still announces 10.
    ConstDataReader in(ConstData(cut.data(), cut.size()));
    ResultArchiveSectionReader section(in);
    unsigned char all[10];
    EXPECT_THROW(section >> Data(all, all + sizeof all), NoMoreData);
    EXPECT_TRUE(section.Finished());
}
