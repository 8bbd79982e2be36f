// Posted fast results through the processor into the in-memory collection, with the fast input copy.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "PlugInsTestSupport.h"
#include "plugins/PostFastResultsCollectionWriter.h"
#include "plugins/RawFastQuestionResultCollection.h"
#include "results/PostResultsConfiguration.h"
#include "results/PostResultsProcessor.h"
#include "settings/RegistryImplementation.h"
#include "site/CompressedFileWriter.h"

using namespace pluginstest;

namespace {

// Frames content as the processor reads it: the 7 characters "PRFILE:", the length in 8 bytes with
// the highest first, then the content. For 300 bytes the length ends in 1 and 44 (256 + 44), and
// the whole section takes 315 bytes.
std::string Section(const std::string& content)
{
    std::string length;
    for (int i = 7; i >= 0; --i)
        length.push_back(static_cast<char>((static_cast<uint64_t>(content.size()) >> (8 * i)) & 0xFF));
    return "PRFILE:" + length + content;
}

UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

// A set, because readdir gives no fixed order. Names with a leading dot are left out, "." and ".."
// among them, and a directory that cannot be opened gives an empty set.
std::set<std::string> Names(const std::string& directory)
{
    std::set<std::string> names;
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                names.insert(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A pull stream that hands out at most `longest` bytes a read, in lengths a seed chooses.
class PiecesReader : public DataReader {
public:
    using DataReader::operator>>;
    // Only a reference to the bytes is kept, so the string must outlive the reader. longest must
    // be at least 1, or the range of the distribution below would wrap around.
    PiecesReader(const std::string& bytes, size_t longest, uint32_t seed) : m_bytes(bytes), m_longest(longest), m_random(seed) {}
    // Goes back to the first byte but does not seed the generator again, so a second pass may be
    // cut differently.
    void Reset() override { m_at = 0; }
    bool Finished() const override { return m_at == m_bytes.size(); }
    DataReader& operator>>(Buffer& out) override
    {
        // With m_longest 4 the distribution gives 0 to 3 and the piece is 1 to 4 bytes: a piece of
        // zero is never chosen, so reading moves on while there is room and data.
        const size_t piece = 1 + std::uniform_int_distribution<size_t>(0, m_longest - 1)(m_random);
        // The smallest of the three keeps the copy within the chosen piece, the room in the buffer
        // and the bytes left; at the end of the data it is 0.
        const size_t count = std::min<size_t>({piece, out.FreeSpace(), m_bytes.size() - m_at});
        out << ConstData(m_bytes.data() + m_at, m_bytes.data() + m_at + count);
        m_at += count;
        return *this;
    }

private:
    const std::string& m_bytes;
    size_t m_longest;
    std::mt19937 m_random;
    size_t m_at = 0;
};

// The settings and directories a writer's post needs, and what other posts hold in flight beside it.
class FastWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"storage", "buffer", "fast"})
            ASSERT_EQ(::mkdir((root.Path() + "/" + name).c_str(), 0755), 0);
        ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationServer, U8("Trennavar Server"),
                                                        U8("GlobalOptions"), U8("StoragePath"),
                                                        Ref(root.Path() + "/storage")));
        configuration.reset(new PostResultsConfiguration(FileLocation(Ref(root.Path() + "/buffer")),
                                                         FileLocation(Ref(root.Path() + "/fast")),
                                                         [] { return AutoX509(); }));
        // The collection is one object for the whole process, so results left by an earlier test
        // would otherwise be counted in this one.
        RawFastQuestionResultCollection::The().ClearCollection();
        // Another post's reservation, which no writer here may give back.
        ASSERT_TRUE(RawFastQuestionResultCollection::The().ReserveInFlight(cOthers, FastResultsMemoryLimit()));
        // The baseline is what the collection itself reports after the reservation; every later
        // comparison is made against it.
        others = InFlight();
    }
    void TearDown() override
    {
        // Gives back the amount SetUp reserved. Without it the next test in this process would
        // start with 100000 bytes too many in flight.
        RawFastQuestionResultCollection::The().ReleaseInFlight(cOthers);
        RawFastQuestionResultCollection::The().ClearCollection();
    }
    static uint64_t InFlight() { return RawFastQuestionResultCollection::The().GetInFlightSize(); }

    static constexpr uint64_t cOthers = 100000;
    uint64_t others = 0;  // in flight beside the writers of a case
    KivRoot root;
    std::unique_ptr<PostResultsConfiguration> configuration;
};

} // namespace

// A result longer than its post (an inflated envelope's report) growing from the string's inline buffer: the
// library rounds the first block up past what the post reserved, and that block is charged, not taken out of
// the other posts' reservations: while the result grows, what is in flight covers its bytes, and once the
// writer is gone only the others' reservation is left.
TEST_F(FastWriterTest, AResultOutgrowingItsPostIsChargedAndGivesBackOnlyItsOwn)
{
    // The collection charges this for an entry on top of its bytes, so it is part of each lower
    // bound below.
    const uint64_t overhead = RawFastQuestionResultCollection::entryOverhead;
    // In libstdc++ a string holds 15 characters inline and at least doubles when it grows, so a
    // first block for 16, 20 or 29 characters is rounded up to 30, while 31 and 100 lie beyond the
    // rounding.
    for (const size_t first : {size_t(16), size_t(20), size_t(29), size_t(31), size_t(100)}) {
        {
            // The post is declared as 10 bytes, fewer than the smallest first piece, so each
            // result outgrows its reservation with the first Receive.
            PostFastResultsCollectionWriter writer(10);
            DataReceiver& in = writer(*configuration, PostResultsWriter::ForwardingQueue);
            in.Start();
            std::string fed(first, 'a');
            in.Receive(ConstData(fed.data(), fed.size()));
            // A lower bound and not an equality, since the string's block may be larger than the
            // bytes in it.
            EXPECT_GE(InFlight(), others + overhead + fed.size()) << first;
            // The pieces grow from 1 to 1444 bytes, 28900 in all, so the string has to move to a
            // larger block several times, and the charge is checked after each piece.
            for (int i = 0; i < 40; ++i) {
                const std::string more(37 * i + 1, 'b');
                in.Receive(ConstData(more.data(), more.size()));
                fed += more;
                ASSERT_GE(InFlight(), others + overhead + fed.size()) << first << " " << i;
            }
            in.ReceiveEnd();
            // The writer still lives and may hold a remainder of its own, so only the others'
            // share is checked as a floor here; the exact check follows after the block.
            EXPECT_GE(InFlight(), others) << first;
            // The next length expects exactly one entry again with no clearing between, so it
            // relies on this call taking the entries out.
            const auto taken = RawFastQuestionResultCollection::The().GetRawFastQuestionResultCollection(0);
            ASSERT_EQ(taken.size(), 1u);
            EXPECT_EQ(taken[0].second, fed);
        }
        // The writer is destroyed by now. A larger figure would mean a reservation left behind, a
        // smaller one that part of the others' was given back.
        EXPECT_EQ(InFlight(), others) << first;
    }
}

// Posts of every shape through the result processor (one to four sections from the shortest the processor reads
// up, known length or not, cut anywhere): each result arrives whole, and once its writer is gone what is in flight is the other
// posts' reservation, neither more nor less.
TEST_F(FastWriterTest, EveryPostGivesBackExactlyWhatItReserved)
{
    // The fixed seed makes each run go through the same posts, so a failing round can be repeated.
    std::mt19937 random(91);
    const std::vector<EncryptionCredentials> none;
    for (int round = 0; round < 400; ++round) {
        const int sections = 1 + static_cast<int>(random() % 4);
        std::vector<std::string> contents;
        std::string body;
        std::string shape;  // for a failure's message
        for (int k = 0; k < sections; ++k) {
            const size_t lengths[] = {8, 14, 15, 16, 29, 30, 31, 100, 4096, 70000, 200000};
            // Adding 0 to 2 fills in the neighbours: 14 gives 14, 15 or 16, on both sides of the
            // 15 characters a libstdc++ string holds inline. The contents run from 8 to 200002
            // bytes.
            const size_t length = lengths[random() % (sizeof lengths / sizeof lengths[0])] + random() % 3;
            // Each section has its own letter, so results that were swapped or mixed show up even
            // when their lengths agree.
            contents.push_back(std::string(length, static_cast<char>('a' + k)));
            body += Section(contents.back());
            shape += std::to_string(length) + " ";
        }
        const bool known = random() % 2 == 0;
        const size_t longest = 1 + random() % 4096;
        shape += known ? "known" : "unknown";
        shape += ", pieces up to " + std::to_string(longest);
        {
            // A size of 0 stands for a post of unknown length. The known size counts the 15 bytes
            // before each content too, so it is more than the results need: one section of 8 bytes
            // makes a post of 23.
            PostFastResultsCollectionWriter writer(known ? body.size() : 0);
            PostResultsProcessor processor(*configuration, none);
            PiecesReader in(body, longest, static_cast<uint32_t>(random()));
            // Writer, processor and reader all end with this block, so the check after it sees
            // what remains once the writer has given back its share.
            processor.Process(writer, in);
        }
        // Stops at the first mismatch, since a wrong total would carry over into each later round.
        ASSERT_EQ(InFlight(), others) << shape;
        // Takes out this round's results, in the order of their sections; the next round counts on
        // finding only its own.
        const auto taken = RawFastQuestionResultCollection::The().GetRawFastQuestionResultCollection(0);
        ASSERT_EQ(taken.size(), contents.size()) << "round " << round;
        for (size_t k = 0; k < contents.size(); ++k) EXPECT_EQ(taken[k].second, contents[k]) << round << " " << k;
    }
}

// One post carries a plain, a compressed and another plain section. The plain ones must be kept as
// Collect and copied, the compressed one kept as Forward without a copy, which shows that the
// choice is made for each section and not once for the post.
TEST(PostFastResultsCollectionWriterTest, ResultsGoToMemoryAndOnlyCollectionResultsAreCopied)
{
    KivRoot root;
    for (const char* name : {"storage", "buffer", "fast"})
        ASSERT_EQ(::mkdir((root.Path() + "/" + name).c_str(), 0755), 0);
    ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationServer, U8("Trennavar Server"), U8("GlobalOptions"),
                                                    U8("StoragePath"), Ref(root.Path() + "/storage")));
    // The copies directory is not made by the test, so it has to come into being while the post is
    // handled.
    ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationServer, U8("Trennavar Server"), U8("PostResults"),
                                                    U8("QueryCarbonCopyPath"), Ref(root.Path() + "/copies")));
    PostResultsConfiguration configuration(FileLocation(Ref(root.Path() + "/buffer")),
                                           FileLocation(Ref(root.Path() + "/fast")), [] { return AutoX509(); });

    std::string compressed;
    {
        StringReceiver out(compressed);
        CompressedFileWriter writer;
        DataReceiver& in = writer(out);
        in.Start();
        // The 14 is the length of the text without its terminating zero.
        in.Receive(ConstData("packed answers", 14));
        in.ReceiveEnd();
    }
    const std::string body = Section("answer one") + Section(compressed) + Section("answer two");
    RawFastQuestionResultCollection::The().ClearCollection();
    {
        PostFastResultsCollectionWriter writer;
        const std::vector<EncryptionCredentials> none;
        PostResultsProcessor processor(configuration, none);
        ConstDataReader in(ConstData(body.data(), body.size()));
        processor.Process(writer, in);
    }
    const auto taken = RawFastQuestionResultCollection::The().GetRawFastQuestionResultCollection(0);
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0], RawFastQuestionResultCollection::Entry(RawFastQuestionResultCollection::Collect, "answer one"));
    // The forwarded result is expected byte for byte as it was posted, still compressed.
    EXPECT_EQ(taken[1], RawFastQuestionResultCollection::Entry(RawFastQuestionResultCollection::Forward, compressed));
    EXPECT_EQ(taken[2], RawFastQuestionResultCollection::Entry(RawFastQuestionResultCollection::Collect, "answer two"));

    // The copies are numbered without a gap: the second plain answer is the third section but gets
    // number 2, so the forwarded one used up no number.
    EXPECT_EQ(Names(root.Path() + "/copies"), (std::set<std::string>{"0000000000000001", "0000000000000002"}));
    EXPECT_EQ(Read(root.Path() + "/copies/0000000000000002"), "answer two");
    // The directory was made above, so an empty set means that no result was written to it as a
    // file.
    EXPECT_TRUE(Names(root.Path() + "/fast").empty());
}

// Posts a small result and then one too large for the limit. The refusal must reach the caller of
// Process as an exception, and the result completed before it must stay in the collection.
TEST(PostFastResultsCollectionWriterTest, AResultLargerThanTheWholeLimitIsRefusedAloud)
{
    KivRoot root;
    for (const char* name : {"storage", "buffer", "fast"})
        ASSERT_EQ(::mkdir((root.Path() + "/" + name).c_str(), 0755), 0);
    ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationServer, U8("Trennavar Server"), U8("GlobalOptions"),
                                                    U8("StoragePath"), Ref(root.Path() + "/storage")));
    SetNumber("Query", "ResultsMemoryLimit", 1);
    PostResultsConfiguration configuration(FileLocation(Ref(root.Path() + "/buffer")),
                                           FileLocation(Ref(root.Path() + "/fast")), [] { return AutoX509(); });
    RawFastQuestionResultCollection::The().ClearCollection();
    // The second content is 1048493 bytes long, 83 short of 1048576, and is still expected to be
    // refused. The small section comes first so that it is complete by then.
    const std::string body = Section("kept answer") + Section(std::string(1048576 - 83, 'x'));
    PostFastResultsCollectionWriter writer;
    const std::vector<EncryptionCredentials> none;
    PostResultsProcessor processor(configuration, none);
    ConstDataReader in(ConstData(body.data(), body.size()));
    EXPECT_THROW(processor.Process(writer, in), FastResultTooLarge);
    // The writer is still alive here, so the kept answer was handed over when its section ended
    // and not by the writer's destructor. A single entry also shows that no part of the refused
    // result was stored.
    const auto taken = RawFastQuestionResultCollection::The().GetRawFastQuestionResultCollection(0);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].second, "kept answer");
}
