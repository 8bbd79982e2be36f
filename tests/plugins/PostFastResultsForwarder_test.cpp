// The fast-result forwarder against a parent on a loopback port: what one archive holds, the pending archive
// posted again after a failure, the body size limit, and the "##SE001" envelope that openssl opens.

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "PlugInsTestSupport.h"
#include "StubParent.h"
#include "crypto/AutoBIO.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/X509Certificate.h"
#include "http/client/HTTPRequester.h"
#include "plugins/PostFastResultsForwarder.h"
#include "plugins/RawFastQuestionResultCollection.h"
#include "results/PostResultsConfiguration.h"
#include "settings/RegistryImplementation.h"

using namespace pluginstest;

namespace {

using Collection = RawFastQuestionResultCollection;

UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string DevPKIFile(const std::string& name)
{
    const char* source = std::getenv("KIV_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/tools/pki/dev/" + name;
}

// The sections of a "PRFILE:" archive; a damaged one fails the test.
std::vector<std::string> Sections(const std::string& archive)
{
    std::vector<std::string> sections;
    size_t at = 0;
    while (at < archive.size()) {
        EXPECT_EQ(archive.compare(at, 7, "PRFILE:"), 0);
        if (archive.compare(at, 7, "PRFILE:") != 0 || at + 15 > archive.size()) return sections;
        uint64_t length = 0;
        for (size_t i = 0; i < 8; ++i) length = length << 8 | static_cast<unsigned char>(archive[at + 7 + i]);
        sections.push_back(archive.substr(at + 15, length));
        at += 15 + length;
    }
    return sections;
}

std::string Inflated(const std::string& compressed)
{
    EXPECT_EQ(compressed.compare(0, 12, std::string("##SC001\0\0\0\0\0", 12)), 0) << "stream mode: no check value";
    std::string out(1 << 20, '\0');
    uLongf size = out.size();
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(&out[0]), &size,
                         reinterpret_cast<const Bytef*>(compressed.data() + 12), compressed.size() - 12),
              Z_OK);
    out.resize(size);
    return out;
}

class FakeSettings : public PostResultsForwardingSettings {
public:
    TimeInterval ForwardingInterval() const override { return 3 * TimeInterval::Second(); }
    uint64_t ForwardingSizeLimit() const override { return 1048576; }
    uint64_t FastQuestionForwardingSizeLimit() const override { return fastLimit; }
    CopiedUString<UTF8> ForwardingURL() const override { return CopiedUString<UTF8>(Ref(url)); }
    TimeInterval ForwardingTimeout() const override { return 600 * TimeInterval::Second(); }
    AutoX509 EncryptionRecipient() const override { return recipient ? AutoX509(KIV_CRYPTO(X509_dup)(recipient.Get())) : AutoX509(); }
    const EVP_CIPHER* EncryptionCipher() const override { return KIV_CRYPTO(EVP_aes_256_cbc)(); }

    uint64_t fastLimit = 1048576;
    std::string url;
    AutoX509 recipient;
};

class FastForwarderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartOpenSSL();
        for (const char* name : {"storage", "buffer", "fast"})
            ASSERT_EQ(::mkdir((root.Path() + "/" + name).c_str(), 0755), 0);
        ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationServer, U8("Trennavar Server"), U8("GlobalOptions"),
                                                        U8("StoragePath"), Ref(root.Path() + "/storage")));
        configuration = std::make_unique<PostResultsConfiguration>(FileLocation(Ref(root.Path() + "/buffer")),
                                                                   FileLocation(Ref(root.Path() + "/fast")),
                                                                   [] { return AutoX509(); });
        settings.url = "http://127.0.0.1:" + std::to_string(parent.Port()) + "/PostResults";
        parent.Answer(200, "");
        Collection::The().ClearCollection();
    }
    void TearDown() override { Collection::The().ClearCollection(); }

    std::unique_ptr<PostFastResultsForwarder> Forwarder(uint64_t bodyLimit = 100u * 1048576u)
    {
        return std::make_unique<PostFastResultsForwarder>(*configuration, settings, stop, failed, requester,
                                                          &Instant::Now, [bodyLimit] { return bodyLimit; });
    }
    static void Add(Collection::NextResultActionType kind, const std::string& text)
    {
        ASSERT_TRUE(Collection::The().AddRawFastQuestionResult({kind, text}));
    }
    // The archive inside a plain document.
    static std::vector<std::string> Document(const std::string& body)
    {
        EXPECT_EQ(body.compare(0, 12, std::string("##SN001\0\0\0\0\0", 12)), 0);
        return Sections(body.substr(12));
    }

    KivRoot root;
    StubParent parent;
    FakeSettings settings;
    std::unique_ptr<PostResultsConfiguration> configuration;
    UnixPlatform::Event stop;
    MutexGuarded<bool> failed{false};
    HTTPRequester requester;
};

}  // namespace

TEST_F(FastForwarderTest, AnEmptyCollectionPostsNothing)
{
    auto forwarder = Forwarder();
    *failed.Acquire() = true;
    ASSERT_TRUE(forwarder->Attempt());
    EXPECT_TRUE(parent.Seen().empty());
    EXPECT_FALSE(*failed.Acquire());
}

TEST_F(FastForwarderTest, CollectionResultsShareOneCompressedSectionAndForwardResultsFollowUnchanged)
{
    Add(Collection::Collect, "answer one");
    Add(Collection::Forward, "##SC001 already packed");
    Add(Collection::Collect, "answer two");
    Add(Collection::Collect, "answer three");
    auto forwarder = Forwarder();
    ASSERT_TRUE(forwarder->Attempt());
    ASSERT_EQ(parent.Seen().size(), 1u);
    const SeenRequest post = parent.Seen()[0];
    EXPECT_NE(post.head.find("application/x-tavrix-itclient-query"), std::string::npos) << post.head;
    const std::vector<std::string> sections = Document(post.body);
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(Sections(Inflated(sections[0])), (std::vector<std::string>{"answer one", "answer two", "answer three"}));
    EXPECT_EQ(sections[1], "##SC001 already packed");
    EXPECT_TRUE(forwarder->PendingArchive().empty());
    EXPECT_EQ(Collection::The().GetResultCollectionSize(), 0u);

    // Forward results alone: no compressed section.
    Add(Collection::Forward, "forwarded alone");
    ASSERT_TRUE(forwarder->Attempt());
    ASSERT_EQ(parent.Seen().size(), 2u);
    EXPECT_EQ(Document(parent.Seen()[1].body), (std::vector<std::string>{"forwarded alone"}));
}

TEST_F(FastForwarderTest, AFailedPostIsSentAgainUnchangedAndLaterResultsWait)
{
    parent.Answer(503, "busy");
    Add(Collection::Collect, "first");
    auto forwarder = Forwarder();
    ASSERT_TRUE(forwarder->Attempt());
    EXPECT_TRUE(*failed.Acquire());
    const std::string pending = forwarder->PendingArchive();
    ASSERT_FALSE(pending.empty());
    Add(Collection::Collect, "second");
    ASSERT_TRUE(forwarder->Attempt());
    ASSERT_EQ(parent.Seen().size(), 2u);
    EXPECT_EQ(parent.Seen()[0].body, parent.Seen()[1].body);
    EXPECT_EQ(forwarder->PendingArchive(), pending);

    parent.Answer(200, "");
    ASSERT_TRUE(forwarder->Attempt());
    EXPECT_FALSE(*failed.Acquire());
    ASSERT_TRUE(forwarder->Attempt());
    ASSERT_EQ(parent.Seen().size(), 4u);
    EXPECT_EQ(Sections(Inflated(Document(parent.Seen()[3].body)[0])), (std::vector<std::string>{"second"}));
}

TEST_F(FastForwarderTest, OnlyAResultThatCannotFitTheBodyLimitIsDropped)
{
    const std::string small(10000, 's');
    Add(Collection::Forward, small + "1");
    Add(Collection::Forward, std::string(70000, 'x'));
    for (int i = 2; i <= 7; ++i) Add(Collection::Forward, small + std::to_string(i));
    settings.fastLimit = 0;
    auto forwarder = Forwarder(64 * 1024);
    std::vector<std::string> delivered;
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_TRUE(forwarder->Attempt());
        EXPECT_FALSE(*failed.Acquire());
    }
    for (const SeenRequest& post : parent.Seen()) {
        EXPECT_LE(post.body.size(), 64u * 1024u);
        for (const std::string& section : Document(post.body)) delivered.push_back(section);
    }
    std::vector<std::string> expected;
    for (int i = 1; i <= 7; ++i) expected.push_back(small + std::to_string(i));
    EXPECT_EQ(delivered, expected);
    EXPECT_GE(parent.Seen().size(), 2u);

    // A result alone too large: dropped, and nothing is posted for it.
    const size_t posts = parent.Seen().size();
    Add(Collection::Forward, std::string(70000, 'y'));
    ASSERT_TRUE(forwarder->Attempt());
    EXPECT_EQ(parent.Seen().size(), posts);
    EXPECT_TRUE(forwarder->PendingArchive().empty());
    EXPECT_EQ(Collection::The().GetResultCollectionSize(), 0u);
}

TEST_F(FastForwarderTest, WithARecipientTheBodyIsAnEnvelopeThatOpenSSLOpens)
{
    const std::string pem = ReadAll(DevPKIFile("relay.cert.pem"));
    AutoBIO bio = NewBIO(ConstData(pem.data(), pem.size()));
    settings.recipient = PEMReadX509(bio.Get());
    Add(Collection::Collect, "sealed answer");
    auto forwarder = Forwarder();
    ASSERT_TRUE(forwarder->Attempt());
    ASSERT_EQ(parent.Seen().size(), 1u);
    const std::string body = parent.Seen()[0].body;
    ASSERT_EQ(body.compare(0, 8, std::string("##SE001\0", 8)), 0);
    {
        std::ofstream out(root.Path() + "/envelope.der", std::ios::binary);
        out << body.substr(8);
    }
    const std::string command = "openssl smime -decrypt -binary -inform DER -in '" + root.Path() + "/envelope.der' -recip '" +
                                DevPKIFile("relay.cert.pem") + "' -inkey '" + DevPKIFile("relay.key.pem") + "' -out '" +
                                root.Path() + "/plain' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::vector<std::string> sections = Sections(ReadAll(root.Path() + "/plain"));
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(Sections(Inflated(sections[0])), (std::vector<std::string>{"sealed answer"}));
}
