/*
 * Checks that content compressed in pieces by several threads comes out as one valid zlib stream
 * behind a 12-byte header. WriteFile and ReadBack send content through CompressedFileWriter and
 * CompressedFileReader, and zlib's own inflate serves as a second judge. The output must not
 * depend on the number of threads or on the sizes in which the content arrives. The last test
 * breaks off the output midway and then uses the same writer again.
 */
#include "site/CompressedFileReader.h"
#include "site/CompressedFileWriter.h"
#include "site/ParallelDeflater.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "SiteTestSupport.h"
#include "core/StringReceiver.h"
#include "platform/FileWriting.h"

using namespace sitetest;

namespace {

constexpr size_t piece = ParallelDeflater::pieceSize;

// Runs of repeated text with noise between them: matches reach back across the pieces' borders.
std::string Content(size_t n)
{
    std::string s;
    // A fixed seed makes the content the same in each run, so a failure can be repeated.
    uint64_t x = 88172645463325252ull;
    while (s.size() < n) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        if (x % 3 == 0) {
            // The shift runs from 0 to 7, so the 40 bytes are one pattern of 8 bytes, five times
            // over.
            for (int i = 0; i < 40; ++i) s.push_back(static_cast<char>(x >> (i % 8)));
        } else {
            s += "the same words again and again " + std::to_string(x % 1000);
        }
    }
    // The last block may go past n, so the surplus is cut off.
    s.resize(n);
    return s;
}

std::string WriteFile(const std::string& path, const std::string& plain, size_t chunk, unsigned threads)
{
    {
        FileWritingPath out(Loc(path), FileWritingPath::OpenNewFileOrAsNewFile());
        CompressedFileWriter writer;
        writer.SetThreads(threads);
        DataReceiver& r = writer(out, 0);
        r.Start();
        for (size_t i = 0; i < plain.size(); i += chunk)
            r.Receive(ConstData(plain.data() + i, std::min(chunk, plain.size() - i)));
        r.ReceiveEnd();
    }
    return ReadBytes(path);
}

std::string ReadBack(const std::string& path)
{
    FileReadingPath in(Loc(path), false);
    CompressedFileReader reader(in);
    std::string out;
    unsigned char block[65536];
    while (reader.Unfinished()) {
        // A new Buffer for each pass starts at the front of the block again; the distance its
        // position has moved is the number of bytes read.
        Buffer b(Data(block, sizeof block));
        reader >> b;
        out.append(reinterpret_cast<char*>(block), b.position - block);
    }
    return out;
}

// Takes `good` pieces of output, then fails like a full disk.
class FailingReceiver : public DataReceiver {
public:
    explicit FailingReceiver(int good) : m_good(good) {}
    using DataReceiver::Receive;
    void Start() override {}
    void Receive(ConstData) override
    {
        // Counts calls, not bytes: with 2, the first two succeed and the third throws. The counter
        // is then negative, so later calls would succeed again.
        if (m_good-- == 0) throw std::runtime_error("disk full");
    }
    void ReceiveEnd() override {}

private:
    int m_good;
};

}  // namespace

TEST(ParallelDeflater, LongContentIsOneZlibStreamWhateverTheThreadsAndBorders)
{
    TempDir dir;
    // Around the borders of the first piece and of later ones, in odd chunks and in one go.
    for (const size_t size : {piece + 1, 2 * piece, 3 * piece + 12345}) {
        const std::string plain = Content(size);
        // One thread fed in chunks of 70001 bytes against four threads fed in one call: the files
        // must be equal byte for byte.
        const std::string one = WriteFile(dir / "one", plain, 70001, 1);
        const std::string four = WriteFile(dir / "four", plain, plain.size(), 4);
        EXPECT_EQ(one, four) << size;
        EXPECT_EQ(ZlibUncompress(one.substr(12)), plain) << size;  // zlib's own inflate, Adler-32 checked
        EXPECT_EQ(ReadBack(dir / "one"), plain) << size;
        EXPECT_EQ(one.substr(0, 12), CompressedForm(plain, Bzip2Crc(plain)).substr(0, 12)) << size;
        EXPECT_LT(one.size(), plain.size() / 2) << size;  // matches still reach across the borders
    }
}

TEST(ParallelDeflater, ContentOfOnePieceStaysZlibsOwnStream)
{
    TempDir dir;
    // Up to and including one full piece, the whole file must match the reference form, even with
    // four threads allowed.
    for (const size_t size : {piece - 1, piece}) {
        const std::string plain = Content(size);
        EXPECT_EQ(WriteFile(dir / "c", plain, 4096, 4), CompressedForm(plain, Bzip2Crc(plain))) << size;
    }
}

TEST(ParallelDeflater, FailingOutputStopsTheWorkersAndTheWriterCanStartAgain)
{
    // Ten pieces for three threads, the last of 5 bytes, so that work is still left when the
    // output fails.
    const std::string plain = Content(9 * piece + 5);
    CompressedFileWriter writer;
    writer.SetThreads(3);
    for (const int good : {2, 4, 7}) {
        FailingReceiver failing(good);
        DataReceiver& r = writer(failing);
        // The three calls stand together because the output's error may surface in whichever of
        // them is running.
        EXPECT_THROW(
            {
                r.Start();
                r.Receive(ConstData(plain.data(), plain.size()));
                r.ReceiveEnd();
            },
            std::runtime_error)
            << good;
    }
    // After three failed runs the same writer must give a complete stream, with nothing left over
    // from them.
    std::string memory;
    StringReceiver sink(memory);
    DataReceiver& r = writer(sink);
    r.Start();
    r.Receive(ConstData(plain.data(), plain.size()));
    r.ReceiveEnd();
    EXPECT_EQ(ZlibUncompress(memory.substr(12)), plain);
}
