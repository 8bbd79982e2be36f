// Classifying posted content: which report lands in which queue, byte for byte.

#include "results/EncryptedFileWriter.h"
#include "results/PostResultsProcessor.h"

#include "core/NoMoreData.h"
#include "core/StringReceiver.h"
#include "crypto/CryptoFunctions.h"
#include "site/CompressedFileWriter.h"

#include "ResultsTestSupport.h"

#include <memory>

using namespace resultstest;

namespace {

struct Written {
    PostResultsWriter::QueueType queue;
    std::string bytes;
    bool ended = false;
};

// Keeps every report it is handed, with its queue.
class RecordingWriter : public PostResultsWriter {
public:
    class Receiver : public DataReceiver {
    public:
        explicit Receiver(Written& to) : m_to(to) {}
        using DataReceiver::Receive;
        void Start() override {}
        void Receive(ConstData data) override { m_to.bytes.append(data.Chars(), data.Length()); }
        void ReceiveEnd() override { m_to.ended = true; }

    private:
        Written& m_to;
    };

    DataReceiver& operator()(PostResultsFileLocations&, QueueType queue) override
    {
        written.push_back({queue, {}});
        m_receiver = std::make_unique<Receiver>(written.back());
        return *m_receiver;
    }
    std::vector<Written> written;

private:
    std::unique_ptr<Receiver> m_receiver;
};

std::string Section(const std::string& content)
{
    std::string length;
    for (int i = 7; i >= 0; --i)
        length.push_back(static_cast<char>((static_cast<uint64_t>(content.size()) >> (8 * i)) & 0xFF));
    return "PRFILE:" + length + content;
}

std::string Compressed(const std::string& plain)
{
    std::string out;
    StringReceiver receiver(out);
    CompressedFileWriter writer;
    DataReceiver& in = writer(receiver);
    in.Start();
    in.Receive(ConstData(plain.data(), plain.size()));
    in.ReceiveEnd();
    return out;
}

std::string Encrypted(const std::string& plain, const std::string& recipient)
{
    std::string out;
    StringReceiver receiver(out);
    EncryptedFileWriter writer;
    AutoX509 certificate = DevCertificate(recipient);
    DataReceiver& in = writer(receiver, certificate.Get(), KIV_CRYPTO(EVP_aes_256_cbc)());
    in.Start();
    in.Receive(ConstData(plain.data(), plain.size()));
    in.ReceiveEnd();
    return out;
}

// The processor only hands the locations on to the writer.
class NoLocations : public PostResultsFileLocations {
public:
    FileLocation TemporaryDirectory() const override { throw Unused(); }
    FileLocation NormalCollectionDirectory() const override { throw Unused(); }
    FileLocation FastCollectionDirectory() const override { throw Unused(); }
    FileLocation ForwardingDirectory() const override { throw Unused(); }
    FileLocation DebugDirectory() const override { throw Unused(); }
    NullOr<FileLocation> NormalInputCarbonCopyDirectory() const override { throw Unused(); }
    NullOr<FileLocation> FastInputCarbonCopyDirectory() const override { throw Unused(); }
    NullOr<FileLocation> NormalRawCarbonCopyDirectory() const override { throw Unused(); }
    NullOr<FileLocation> FastRawCarbonCopyDirectory() const override { throw Unused(); }
    FileLocation NextNormalCollectionDirectoryFile() override { throw Unused(); }
    FileLocation NextFastCollectionDirectoryFile() override { throw Unused(); }
    FileLocation NextForwardingDirectoryFile() override { throw Unused(); }
    NullOr<FileLocation> NextNormalRawCarbonDirectoryFile() override { throw Unused(); }
    NullOr<FileLocation> NextFastRawCarbonDirectoryFile() override { throw Unused(); }
    struct Unused {};
};

const PostResultsWriter::QueueType C = PostResultsWriter::CollectionQueue;
const PostResultsWriter::QueueType F = PostResultsWriter::ForwardingQueue;

class PostResultsProcessorTest : public ResultsTest {
protected:
    void SetUp() override
    {
        ResultsTest::SetUp();
        StartOpenSSL();
    }

    std::vector<Written> Process(const std::string& body, const std::vector<EncryptionCredentials>& keys = {})
    {
        RecordingWriter writer;
        PostResultsProcessor processor(m_locations, keys);
        ConstDataReader in(ConstData(body.data(), body.size()));
        processor.Process(writer, in);
        EXPECT_TRUE(in.Finished());
        for (const Written& each : writer.written)
            EXPECT_TRUE(each.ended);
        return writer.written;
    }

    static void Expect(const std::vector<Written>& got, const std::vector<std::pair<PostResultsWriter::QueueType, std::string>>& want)
    {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].queue, want[i].first) << i;
            EXPECT_EQ(got[i].bytes, want[i].second) << i;
        }
    }

    NoLocations m_locations;
};

} // namespace

TEST_F(PostResultsProcessorTest, PlainArchivesAndWrappersLandInTheirQueues)
{
    EXPECT_THROW(Process("1234567"), NoMoreData);
    EXPECT_THROW(Process(std::string("##SN001\0abc", 11)), NoMoreData);
    Expect(Process("8 bytes!"), {{C, "8 bytes!"}});

    const std::string compressed = Compressed("inner report");
    Expect(Process(Section(compressed) + Section("first report") + Section("second report")),
           {{F, compressed}, {C, "first report"}, {C, "second report"}});

    // The check value is not verified.
    Expect(Process(std::string("##SN001\0\xde\xad\xbe\xef", 12) + Section("one report") + Section("two reports")),
           {{C, "one report"}, {C, "two reports"}});

    // Compressed content goes up unchanged, even damaged.
    std::string damaged = compressed;
    damaged[20] ^= 0x55;
    Expect(Process(damaged), {{F, damaged}});

    // A malformed section fails; what came before it stays written.
    RecordingWriter writer;
    PostResultsProcessor processor(m_locations, {});
    const std::string broken = Section("kept report") + "PRFILE:\0\0";
    ConstDataReader in(ConstData(broken.data(), broken.size()));
    EXPECT_THROW(processor.Process(writer, in), NoMoreData);
    ASSERT_EQ(writer.written.size(), 1u);
    EXPECT_EQ(writer.written[0].bytes, "kept report");
}

TEST_F(PostResultsProcessorTest, EncryptedContentIsOpenedWithOurKeyAndForwardedOtherwise)
{
    const std::vector<EncryptionCredentials> relay = {EncryptionCredentials(DevCertificate("relay"), DevKey("relay"))};
    const std::string inner = Compressed(Section("report A") + Section("report B"));
    const std::string forUs = Encrypted(inner, "relay");

    Expect(Process(forUs), {{F, forUs}});
    Expect(Process(forUs, relay), {{C, "report A"}, {C, "report B"}});
    Expect(Process(Section(forUs) + Section("plain report"), relay), {{C, "report A"}, {C, "report B"}, {C, "plain report"}});

    // No key of ours opens it: it still goes up whole, for a parent that may hold the key.
    const std::string forOthers = Encrypted(std::string(100000, 'x'), "client");
    Expect(Process(forOthers, relay), {{F, forOthers}});

    // Decrypted content that is not a compressed archive is classified again.
    Expect(Process(Encrypted("a plain report", "relay"), relay), {{C, "a plain report"}});

    // A damaged compressed archive inside an envelope is dropped; the request succeeds.
    std::string damaged = inner;
    damaged[30] ^= 0x55;
    damaged[31] ^= 0x55;
    const auto got = Process(Encrypted(damaged, "relay"), relay);
    for (const Written& each : got)
        EXPECT_NE(each.bytes, "report B");
}

TEST_F(PostResultsProcessorTest, NestingIsBounded)
{
    std::string body = "deep report";
    for (unsigned i = 1; i < PostResultsProcessor::maximumDepth; ++i)
        body = Section(body);
    Expect(Process(body), {{C, "deep report"}});
    EXPECT_THROW(Process(Section(body)), ResultNestingTooDeep);
}
