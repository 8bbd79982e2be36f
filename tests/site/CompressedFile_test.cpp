/*
 * Writes content through the compressed file writer, reads it back through the reader, and
 * compares the bytes on disk with a form that the test support code builds independently. The
 * helpers produce repeatable input, feed it to the writer in pieces and collect what the reader
 * hands out in blocks. The tests then damage, shorten or limit that form to pin down which
 * exception each case gives. Each test works in its own temporary directory, but the last one also
 * changes the file layer's installed format.
 */
#include "site/CompressedFileReader.h"
#include "site/CompressedFileWriter.h"
#include "site/SiteCompressedFileFormat.h"

#include <gtest/gtest.h>

#include <string>

#include "SiteTestSupport.h"
#include "core/NoMoreData.h"
#include "core/StringReceiver.h"
#include "platform/FileWriting.h"

using namespace sitetest;

namespace {

// The seed is fixed, so equal lengths give equal text and a failure can be repeated. With just
// seven letters the text compresses well, unlike the output of Noise.
std::string Sample(size_t n)
{
    std::string s;
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s.push_back(static_cast<char>('a' + (x >> 16) % 7));
    }
    return s;
}

// Bytes that hardly compress: their stream spans several of the writer's output pieces.
std::string Noise(size_t n)
{
    std::string s;
    uint64_t x = 88172645463325252ull;
    for (size_t i = 0; i < n; ++i) {
        // The state must start nonzero: shifts and XORs would keep a zero at zero for ever.
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        s.push_back(static_cast<char>(x));
    }
    return s;
}

// `piece` must not be 0, or the loop would never advance. Empty content makes no Receive call at
// all, just Start and ReceiveEnd.
void WriteCompressed(const std::string& path, const std::string& plain, size_t piece)
{
    FileWritingPath out(Loc(path), FileWritingPath::OpenNewFileOrAsNewFile());
    CompressedFileWriter writer;
    DataReceiver& r = writer(out, 0);
    r.Start();
    // The last piece is cut to what remains: "123456789" with piece 2 arrives as 2, 2, 2, 2 and 1
    // bytes.
    for (size_t i = 0; i < plain.size(); i += piece)
        r.Receive(ConstData(plain.data() + i, std::min(piece, plain.size() - i)));
    r.ReceiveEnd();
}

// A limit of 0 means no limit.
std::string ReadAll(const std::string& path, uint64_t limit = 0)
{
    FileReadingPath in(Loc(path), false);
    CompressedFileReader reader(in);
    reader.SetLimit(limit);
    std::string out;
    while (reader.Unfinished()) {
        unsigned char block[700];
        Buffer b(Data(block, sizeof block));
        reader >> b;
        // The reader moves `position` past what it wrote, so a final short block adds just its
        // real bytes: 9000 bytes end with a block of 600.
        out.append(reinterpret_cast<char*>(block), b.position - block);
    }
    return out;
}

std::string Bytes(ConstData d) { return std::string(d.Chars(), d.Length()); }

}  // namespace

TEST(CompressedFile, WriterGivesSignatureCrcAndZlibStreamByteForByte)
{
    TempDir dir;
    for (const std::string& plain : {std::string("123456789"), std::string(), Sample(50000), Noise(300000)}) {
        WriteCompressed(dir / "c", plain, 4096);
        const std::string file = ReadBytes(dir / "c");
        EXPECT_EQ(file, CompressedForm(plain, Bzip2Crc(plain)));
        // The zlib stream starts after 12 bytes: 8 of signature and 4 of checksum.
        EXPECT_EQ(ZlibUncompress(file.substr(12)), plain);
    }
    // The CRC-32/BZIP2 check value, and 0 for empty content.
    WriteCompressed(dir / "c", "123456789", 2);
    // The checksum 0xFC891918 is stored with its highest byte first.
    EXPECT_EQ(ReadBytes(dir / "c").substr(8, 4), std::string("\xFC\x89\x19\x18", 4));
    WriteCompressed(dir / "c", "", 1);
    EXPECT_EQ(ReadBytes(dir / "c").substr(8, 4), std::string(4, '\0'));
}

TEST(CompressedFile, SmallPiecesAndPlainReceiverOutput)
{
    TempDir dir;
    const std::string plain = Sample(9000);
    WriteCompressed(dir / "one", plain, plain.size());
    WriteCompressed(dir / "many", plain, 3);
    // How the caller splits the content must not show in the file, so one piece of 9000 bytes and
    // 3000 pieces of 3 give the same bytes.
    EXPECT_EQ(ReadBytes(dir / "one"), ReadBytes(dir / "many"));

    // Into a plain receiver the checksum field stays zero.
    std::string memory;
    StringReceiver sink(memory);
    CompressedFileWriter writer;
    DataReceiver& r = writer(sink);
    r.Start();
    r.Receive(ConstData(plain.data(), plain.size()));
    r.ReceiveEnd();
    EXPECT_EQ(memory, CompressedForm(plain, 0));
    ConstDataReader source(ConstData(memory.data(), memory.size()));
    CompressedFileReader reader(source);
    EXPECT_EQ(ReadReader(reader), plain);
}

TEST(CompressedFile, ReaderTakesZlibMadeFilesAndIgnoresChecksumAndTrailingBytes)
{
    TempDir dir;
    const std::string plain = Sample(100000);
    WriteBytes(dir / "z", CompressedForm(plain, 0xDEADBEEF) + "trailing garbage");
    EXPECT_EQ(ReadAll(dir / "z"), plain);

    std::string viaFile;
    StringReceiver sink(viaFile);
    ReadCompressedFile(dir.Location("z"), sink);
    EXPECT_EQ(viaFile, plain);
}

TEST(CompressedFile, EmptyContentIsFinishedAtOnce)
{
    TempDir dir;
    WriteBytes(dir / "e", CompressedForm("", 0));
    FileReadingPath in(dir.Location("e"), false);
    CompressedFileReader reader(in);
    // Nothing has been read yet: a caller that loops on Unfinished must not enter the loop for
    // empty content.
    EXPECT_TRUE(reader.Finished());
}

TEST(CompressedFile, WrongSignatureOrShortHeaderIsRefused)
{
    TempDir dir;
    const std::string good = CompressedForm("content", 0);
    // Flips one bit in one signature byte at a time, starting from a good copy, so a reader that
    // compared just part of the signature would fail here.
    for (size_t i = 0; i < 8; ++i) {
        std::string bad = good;
        bad[i] = static_cast<char>(bad[i] ^ 0x01);
        WriteBytes(dir / "b", bad);
        EXPECT_THROW(ReadAll(dir / "b"), FileStartingBytesNotRecognized) << "byte " << i;
    }
    // Eleven bytes hold the whole signature but one checksum byte too few, so the error is running
    // out of data and not an unknown signature.
    WriteBytes(dir / "b", good.substr(0, 11));
    EXPECT_THROW(ReadAll(dir / "b"), NoMoreData);
}

TEST(CompressedFile, TruncatedOrCorruptStreamFailsLoudly)
{
    TempDir dir;
    const std::string good = CompressedForm(Sample(20000), 0);
    // The cuts leave one byte of the stream, about half of it, and all but its last byte. That
    // last byte belongs to zlib's closing check value, so the loss must be noticed even when all
    // the content could be decoded.
    for (size_t cut : {size_t(13), good.size() / 2, good.size() - 1}) {
        WriteBytes(dir / "t", good.substr(0, cut));
        EXPECT_THROW(ReadAll(dir / "t"), ZlibException) << "cut at " << cut;
    }
    std::string corrupt = good;
    // Offsets 20 and 21 lie past the 12 header bytes and the two-byte zlib header, so the damage
    // hits the compressed data itself.
    corrupt[20] = static_cast<char>(corrupt[20] ^ 0xFF);
    corrupt[21] = static_cast<char>(corrupt[21] ^ 0xFF);
    WriteBytes(dir / "t", corrupt);
    EXPECT_THROW(ReadAll(dir / "t"), ZlibException);
}

TEST(CompressedFile, UntrustedByteLimit)
{
    TempDir dir;
    const std::string plain = Sample(10000);
    WriteBytes(dir / "l", CompressedForm(plain, 0));
    // The look-ahead is filled at start, so the first read already sees more than 100 bytes.
    EXPECT_THROW(ReadAll(dir / "l", 100), UntrustedByteLimitExceeded);
    EXPECT_THROW(ReadAll(dir / "l", 5000), UntrustedByteLimitExceeded);
    // 10012 covers the 10000 plain bytes and the 12 header bytes.
    EXPECT_EQ(ReadAll(dir / "l", 12 + plain.size()), plain);
    EXPECT_EQ(ReadAll(dir / "l", 0), plain);
}

TEST(CompressedFile, ResetStartsTheContentAgain)
{
    TempDir dir;
    const std::string plain = Sample(5000);
    WriteBytes(dir / "r", CompressedForm(plain, 0));
    FileReadingPath in(dir.Location("r"), false);
    CompressedFileReader reader(in);
    unsigned char part[1500];
    reader >> Data(part, sizeof part);
    // Reset comes in the middle of the content, after 1500 of 5000 bytes, and the whole text must
    // follow. The second half repeats this over a memory source.
    reader.Reset();
    EXPECT_EQ(ReadReader(reader), plain);

    const std::string bytes = ReadBytes(dir / "r");
    ConstDataReader source(ConstData(bytes.data(), bytes.size()));
    CompressedFileReader fromMemory(source);
    fromMemory >> Data(part, 100);
    fromMemory.Reset();
    EXPECT_EQ(ReadReader(fromMemory), plain);
}

TEST(CompressedFile, ReadingLoopHandsOutChunks)
{
    TempDir dir;
    const std::string plain = Sample(7000);
    WriteBytes(dir / "loop", CompressedForm(plain, 0));
    FileReadingPath in(dir.Location("loop"), false);
    unsigned char buffer[1000];
    CompressedFileReadingLoop loop(Data(buffer, sizeof buffer), in);
    std::string out;
    size_t chunks = 0;
    // 7000 bytes through a 1000-byte buffer make exactly seven chunks, with no empty eighth. Bytes
    // copies each chunk before the loop steps on.
    for (; loop.Unfinished(); ++loop, ++chunks)
        out += Bytes(loop.Chunk());
    EXPECT_EQ(out, plain);
    EXPECT_EQ(chunks, 7u);
}

TEST(CompressedFile, InstalledForTheFileLayer)
{
    TempDir dir;
    const std::string plain = Sample(30000);
    WriteBytes(dir / "plain", plain);
    InstallCompressedFileFormat();
    CompressFile(dir.Location("plain"), dir.Location("packed"));
    EXPECT_EQ(ReadBytes(dir / "packed"), CompressedForm(plain, Bzip2Crc(plain)));
    UncompressFile(dir.Location("packed"), dir.Location("back"));
    EXPECT_EQ(ReadBytes(dir / "back"), plain);
    // The installed format is shared by the whole process, so it is taken out again for the tests
    // that follow.
    SetCompressedFileFormat(nullptr);
}
