// The posted-results settings and locations: defaults, settings read on every call, carbon copies, the
// decryption keys following their directory, and the encryption certificate reloaded at most once a minute.

#include "results/PostResultsConfiguration.h"

#include "crypto/CryptoFunctions.h"
#include "results/ReportEncryptionCredentials.h"
#include "crypto/OpenSSLInitialization.h"
#include "site/DeploymentMasthead.h"
#include "settings/RegistryImplementation.h"

#include "ResultsTestSupport.h"
#include "tests/logging/RecordingLogWriter.h"

#include <sys/stat.h>
#include <sys/time.h>

using namespace resultstest;

namespace {

TimeMark g_now(1000000);
TimeMark TestClock()
{
    return g_now;
}

class PostResultsConfigurationTest : public ResultsTest {
protected:
    static void SetUpTestSuite() { StartOpenSSL(); }

    void SetUp() override
    {
        ResultsTest::SetUp();
        g_now = TimeMark(1000000);
        for (const char* name : {"storage", "buffer", "fast"})
            ASSERT_EQ(::mkdir(Path(name).c_str(), 0755), 0);
        ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationServer, U8("Trennavar Server"),
                                                        U8("GlobalOptions"), U8("StoragePath"), Ref(Path("storage"))));
    }

    std::unique_ptr<PostResultsConfiguration> Make()
    {
        return std::make_unique<PostResultsConfiguration>(
            Location("buffer"), Location("fast"), [this] {
                ++certificateLoads;
                if (certificateFailure)
                    throw std::runtime_error("masthead not verified");
                return certificate.empty() ? AutoX509() : DevCertificate(certificate);
            },
            &TestClock);
    }

    static void SetServer(const char* name, const std::string& value)
    {
        ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationServer, U8("Trennavar Server"), U8("PostResults"),
                                                        Ref(name), Ref(value)));
    }
    static void SetRelay(const char* name, const std::string& value)
    {
        ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationClient, U8("KIVRelay"), U8("PostResults"),
                                                        Ref(name), Ref(value)));
    }
    // Moves the directory's modification time on, as a later change would.
    void Touch(const std::string& name, int seconds)
    {
        struct timeval times[2] = {{::time(nullptr) + seconds, 0}, {::time(nullptr) + seconds, 0}};
        ASSERT_EQ(::utimes(Path(name).c_str(), times), 0);
    }
    uint32_t Mode(const std::string& name)
    {
        struct stat record;
        EXPECT_EQ(::stat(Path(name).c_str(), &record), 0) << name;
        return record.st_mode & 07777;
    }
    std::vector<std::string> Lines(RecordingLogWriter& writer)
    {
        LogManager::The().FlushMessages();
        std::vector<std::string> lines = writer.Lines();
        std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(m_seen), lines.end());
        m_seen = lines.size();
        return fresh;
    }

    std::string certificate = "relay";
    bool certificateFailure = false;
    int certificateLoads = 0;

private:
    size_t m_seen = 0;
};

} // namespace

TEST_F(PostResultsConfigurationTest, DefaultsWithoutSettingsAndChangesSeenAtTheNextCall)
{
    auto configuration = Make();
    EXPECT_EQ(configuration->GetBufferDirectoryMaxSize(), 3145728u);
    EXPECT_EQ(configuration->GetBufferDirectoryMaxCount(), 10000u);
    EXPECT_EQ(configuration->GetFastBufferDirectoryMaxSize(), 3145728u);
    EXPECT_EQ(configuration->GetFastBufferDirectoryMaxCount(), 10000u);
    EXPECT_EQ(configuration->PlugInTimeout().Microseconds(), 300000000);
    EXPECT_EQ(configuration->ForwardingInterval().Microseconds(), 3000000);
    EXPECT_EQ(configuration->ForwardingSizeLimit(), 1048576u);
    EXPECT_EQ(configuration->FastQuestionForwardingSizeLimit(), 1048576u);
    EXPECT_EQ(Str(configuration->ForwardingURL().Ref()), "");
    EXPECT_EQ(configuration->ForwardingTimeout().Microseconds(), 600000000);
    EXPECT_EQ(configuration->EncryptionCipher(), KIV_CRYPTO(EVP_aes_256_cbc)());
    EXPECT_TRUE(configuration->NormalInputCarbonCopyDirectory().IsNull());
    EXPECT_TRUE(configuration->FastInputCarbonCopyDirectory().IsNull());
    EXPECT_TRUE(configuration->NormalRawCarbonCopyDirectory().IsNull());
    EXPECT_TRUE(configuration->NextFastRawCarbonDirectoryFile().IsNull());

    EXPECT_EQ(Str(configuration->ForwardingDirectory().PathRef()), Path("buffer/ForwardingBufferDir"));
    EXPECT_EQ(Str(configuration->TemporaryDirectory().PathRef()), Path("buffer/TemporaryDir"));
    EXPECT_EQ(Str(configuration->DebugDirectory().PathRef()), Path("buffer/Debug"));
    EXPECT_EQ(Str(configuration->FastCollectionDirectory().PathRef()), Path("fast"));
    EXPECT_EQ(Str(configuration->NextForwardingDirectoryFile().PathRef()),
              Path("buffer/ForwardingBufferDir/0000000000000001"));
    EXPECT_EQ(Str(configuration->NextFastCollectionDirectoryFile().PathRef()), Path("fast/0000000000000001"));

    SetServer("BufferDirectoryMaxCount", "42");
    SetServer("FastBufferDirectoryMaxSize", "not a number");
    SetServer("TimeoutSeconds", "5");
    SetRelay("ResultTimeLimit", "7");
    SetRelay("ParentRelayURL", "http://parent.example.test:52311/");
    EXPECT_EQ(configuration->GetBufferDirectoryMaxCount(), 42u);
    EXPECT_EQ(configuration->GetFastBufferDirectoryMaxSize(), 3145728u);
    EXPECT_EQ(configuration->ForwardingInterval().Microseconds(), 7000000);
    EXPECT_EQ(Str(configuration->ForwardingURL().Ref()), "http://parent.example.test:52311/");
    EXPECT_EQ(configuration->PlugInTimeout().Microseconds(), 300000000) << "fixed at construction";
    EXPECT_EQ(Make()->PlugInTimeout().Microseconds(), 5000000);
}

TEST_F(PostResultsConfigurationTest, CollectionNumbersGoPastTheInputCarbonCopies)
{
    ASSERT_EQ(::mkdir(Path("copies").c_str(), 0755), 0);
    WriteFile(Path("copies/00000000000000ff"), "");
    SetServer("CarbonCopyPath", Path("copies"));
    SetServer("QueryCarbonCopyPath", Path("new/query copies"));
    auto configuration = Make();
    EXPECT_EQ(Str(configuration->NextNormalCollectionDirectoryFile().PathRef()), Path("buffer/0000000000000100"));
    EXPECT_EQ(Str(configuration->NextFastCollectionDirectoryFile().PathRef()), Path("fast/0000000000000001"));
    EXPECT_EQ(Str(configuration->FastInputCarbonCopyDirectory().Value().PathRef()), Path("new/query copies"));
    EXPECT_EQ(Mode("new/query copies"), postResultsDirectoryMode) << "made for the relay only";
}

TEST_F(PostResultsConfigurationTest, AFailedCarbonCopyIsReportedOnceUntilInvalidated)
{
    RecordingLogWriter writer({"critical"});
    LoggingScope logging(writer);
    WriteFile(Path("file"), "in the way");
    SetRelay("RawCarbonCopyPath", Path("file/raw"));
    auto configuration = Make();
    EXPECT_TRUE(configuration->NextNormalRawCarbonDirectoryFile().IsNull());
    std::vector<std::string> lines = Lines(writer);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("critical|A problem occurred enabling carbon copy: ", 0), 0u) << lines[0];
    for (int report = 0; report < 3; ++report)
        EXPECT_TRUE(configuration->NextNormalRawCarbonDirectoryFile().IsNull());
    EXPECT_TRUE(Lines(writer).empty());
    PostResultsConfiguration::InvalidateCarbonCopy();
    EXPECT_TRUE(configuration->NormalRawCarbonCopyDirectory().IsNull());
    EXPECT_EQ(Lines(writer).size(), 1u);

    // Another path is checked at once; its counter continues after what the directory holds.
    ASSERT_EQ(::mkdir(Path("raw").c_str(), 0755), 0);
    WriteFile(Path("raw/0000000000000009"), "");
    SetRelay("RawCarbonCopyPath", Path("raw"));
    EXPECT_EQ(Str(configuration->NextNormalRawCarbonDirectoryFile().Value().PathRef()), Path("raw/000000000000000a"));
    EXPECT_EQ(Str(configuration->NextNormalRawCarbonDirectoryFile().Value().Name().NameURef()), "000000000000000b");
    SetRelay("RawCarbonCopyPath", "");
    EXPECT_TRUE(configuration->NextNormalRawCarbonDirectoryFile().IsNull());
    EXPECT_TRUE(Lines(writer).empty());
}

TEST_F(PostResultsConfigurationTest, DecryptionKeysFollowTheirDirectoryAndDecideWhetherToEncrypt)
{
    auto configuration = Make();
    EXPECT_EQ(Mode("storage/Encryption Keys"), encryptionKeysDirectoryMode);
    EXPECT_TRUE(configuration->DecryptionRecipients().empty());
    EXPECT_TRUE(configuration->EncryptionRecipient().IsEmpty()) << "no keys: reports go upstream unencrypted";

    WriteEncryptionCredentials(EncryptionCredentials(DevCertificate("relay"), DevKey("relay")),
                               Location("storage/Encryption Keys/relay.pvk"));
    Touch("storage/Encryption Keys", 5);
    const std::vector<EncryptionCredentials> recipients = configuration->DecryptionRecipients();
    ASSERT_EQ(recipients.size(), 1u);
    EXPECT_EQ(KIV_CRYPTO(X509_cmp)(recipients[0].Certificate(), DevCertificate("relay").Get()), 0);
    AutoX509 recipient = configuration->EncryptionRecipient();
    ASSERT_FALSE(recipient.IsEmpty());
    EXPECT_EQ(KIV_CRYPTO(X509_cmp)(recipient.Get(), DevCertificate("relay").Get()), 0);

    ASSERT_EQ(::unlink(Path("storage/Encryption Keys/relay.pvk").c_str()), 0);
    Touch("storage/Encryption Keys", 10);
    EXPECT_TRUE(configuration->EncryptionRecipient().IsEmpty());
}

TEST_F(PostResultsConfigurationTest, TheEncryptionCertificateIsReloadedAtMostOnceAMinute)
{
    RecordingLogWriter writer({"critical"});
    LoggingScope logging(writer);
    ASSERT_EQ(::mkdir(Path("storage/Encryption Keys").c_str(), 0700), 0);
    WriteEncryptionCredentials(EncryptionCredentials(DevCertificate("relay"), DevKey("relay")),
                               Location("storage/Encryption Keys/relay.pvk"));
    auto configuration = Make();
    EXPECT_EQ(certificateLoads, 1);

    certificateFailure = true;
    g_now = g_now + TimeInterval(60000000);
    AutoX509 kept = configuration->EncryptionRecipient();
    EXPECT_EQ(certificateLoads, 1) << "at exactly 60 seconds nothing is reloaded";
    g_now = g_now + TimeInterval(1);
    kept = configuration->EncryptionRecipient();
    EXPECT_EQ(certificateLoads, 2);
    ASSERT_FALSE(kept.IsEmpty()) << "the previous certificate stays";
    EXPECT_EQ(KIV_CRYPTO(X509_cmp)(kept.Get(), DevCertificate("relay").Get()), 0);
    std::vector<std::string> lines = Lines(writer);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "critical|Unable to load encryption certificate from action masthead: masthead not verified");
    configuration->EncryptionRecipient();
    EXPECT_EQ(certificateLoads, 2);
    EXPECT_TRUE(Lines(writer).empty());

    // A masthead without the part: the stored certificate goes, silently.
    certificateFailure = false;
    certificate.clear();
    g_now = g_now + TimeInterval(60000001);
    EXPECT_TRUE(configuration->EncryptionRecipient().IsEmpty());
    EXPECT_EQ(certificateLoads, 3);
    EXPECT_TRUE(Lines(writer).empty());
}

TEST_F(PostResultsConfigurationTest, RecipientFromTheDeploymentMastheadWithItsReaderInstalled)
{
    ASSERT_TRUE(resultstest::Run("MASTHEAD_ENCRYPTION_CERTIFICATE='" + DevPKIFile("client.cert.pem") + "' '" +
                                 DevPKIFile("../make-dev-masthead.sh") + "' '" + Path("actionsite.afxm") + "'"));
    ::setenv("KIVClientActionMastheadPath", Path("actionsite.afxm").c_str(), 1);
    SetClientFipsModeSettingReader([] { return NullOr<std::string>(); });
    SetEncryptionCertificateReader(&DeploymentEncryptionCertificateFromPart);
    TheDeploymentMasthead().Update();
    ASSERT_EQ(::mkdir(Path("storage/Encryption Keys").c_str(), 0700), 0);
    WriteEncryptionCredentials(EncryptionCredentials(DevCertificate("relay"), DevKey("relay")),
                               Location("storage/Encryption Keys/relay.pvk"));

    PostResultsConfiguration configuration(Location("buffer"), Location("fast"));
    AutoX509 recipient = configuration.EncryptionRecipient();
    SetEncryptionCertificateReader(nullptr);
    SetClientFipsModeSettingReader(nullptr);
    ::unsetenv("KIVClientActionMastheadPath");
    ASSERT_FALSE(recipient.IsEmpty());
    EXPECT_EQ(KIV_CRYPTO(X509_cmp)(recipient.Get(), DevCertificate("client").Get()), 0);
}

TEST_F(PostResultsConfigurationTest, BufferDirectoriesFromTheGatherOptions)
{
    GatherOptionsManager gatherOptions;
    PostResultsConfiguration configuration(gatherOptions, [] { return AutoX509(); }, &TestClock);
    EXPECT_EQ(Str(configuration.NormalCollectionDirectory().PathRef()), Path("storage/OstrelData/BufferDir"));
    EXPECT_EQ(Str(configuration.FastCollectionDirectory().PathRef()), Path("storage/OstrelData/FastBufferDir"));
    EXPECT_TRUE(Exists(Path("storage/OstrelData/FastBufferDir")));
    EXPECT_EQ(Str(configuration.NextNormalCollectionDirectoryFile().PathRef()),
              Path("storage/OstrelData/BufferDir/0000000000000001"));
}
