#include "site/DeploymentMasthead.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <string>

#include "SiteTestSupport.h"
#include "crypto/NoAuthorizedSignature.h"
#include "crypto/OpenSSLInitialization.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/X509Certificate.h"
#include "crypto/X509Files.h"
#include "http/config/TLSCipherList.h"
#include "platform/FileChangeWatch.h"
#include "settings/RegistrySimulator.h"
#include "site/MastheadCollection.h"

using namespace sitetest;

namespace {

std::string Source(const std::string& path)
{
    const char* source = std::getenv("KIV_SOURCE_DIR");
    return std::string(source ? source : ".") + "/" + path;
}

std::string Str(const UStringRef<UTF8>& t) { return std::string(reinterpret_cast<const char*>(t.begin()), t.SizeInUnits()); }

NullOr<std::string> NoClientSetting() { return NullOr<std::string>(); }

class DeploymentMastheadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitializeOpenSSL(false); }

    void SetUp() override
    {
        SetClientFipsModeSettingReader(&NoClientSetting);
        ::setenv("KIVClientActionMastheadPath", (dir / "actionsite.afxm").c_str(), 1);
        MastheadCollection::The().MakeEmpty();
    }
    void TearDown() override
    {
        ::unsetenv("KIVClientActionMastheadPath");
        SetClientFipsModeSettingReader(nullptr);
    }

    // A development masthead at `name` with the serial number and the file time given.
    void Make(const std::string& name, int serial, time_t mtime, const std::string& env = "")
    {
        const std::string command = env + " MASTHEAD_SERIAL=" + std::to_string(serial) + " '" +
                                    Source("tools/pki/make-dev-masthead.sh") + "' '" + dir / name + "' 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        SetTime(name, mtime);
    }
    void SetTime(const std::string& name, time_t mtime)
    {
        struct utimbuf times {mtime, mtime};
        ASSERT_EQ(::utime((dir / name).c_str(), &times), 0);
    }

    TempDir dir;
};

}  // namespace

TEST_F(DeploymentMastheadTest, LoadsOnceAndReloadsWhenTouched)
{
    Make("actionsite.afxm", 1, 1000000000);
    DeploymentMasthead masthead;
    masthead.Update();
    EXPECT_EQ(masthead.SerialNumber(), 1u);
    EXPECT_EQ(Str(masthead.GatherURL().UTextWithFragment()),
              "http://relay.example.test:52311/cgi-bin/kivgather.exe/actionsite");
    EXPECT_EQ(Str(masthead.Organization().Ref()), "KIV Development");
    EXPECT_TRUE(MastheadCollection::The().ExistsMastheadWithGatherURL(masthead.GatherURL()));
    EXPECT_EQ(masthead.TrustedSigners().AuthorizedSignerCount(), 1u);

    // Another masthead with the same file time: not read again.
    Make("actionsite.afxm", 2, 1000000000);
    masthead.Update();
    EXPECT_EQ(masthead.SerialNumber(), 1u);
    // Touched: read again once.
    SetTime("actionsite.afxm", 1000000100);
    masthead.Update();
    EXPECT_EQ(masthead.SerialNumber(), 2u);
    EXPECT_EQ(masthead.GetParameters().Port, 52311u);
}

// While the file stays as loaded, Update makes no status call on it (its change watch stands for it) and the
// parameters are computed once; each change of the file is looked at once and reloads only when its time moved.
TEST_F(DeploymentMastheadTest, AnUnchangedFileIsNotExaminedAndParametersFollowEachState)
{
    Make("actionsite.afxm", 1, 1000000000);
    DeploymentMasthead masthead;
    EXPECT_FALSE(masthead.MinimumSupportedRelayLevelSet());
    uint64_t calls = masthead.StatusCalls();
    for (int i = 0; i < 10; ++i) {
        masthead.Update();
        EXPECT_FALSE(masthead.MinimumSupportedRelayLevelSet());
        EXPECT_EQ(masthead.GetParameters().Port, 52311u);
    }
    EXPECT_EQ(masthead.StatusCalls() - calls, 0u);
    EXPECT_EQ(masthead.ParameterComputations(), 1u);

    Make("actionsite.afxm", 2, 1000000100, "MASTHEAD_EXTRA_HEADERS='x-kiv-minimum-supported-relay-level: 9.1.0.0'");
    calls = masthead.StatusCalls();
    EXPECT_TRUE(masthead.MinimumSupportedRelayLevelSet());
    EXPECT_EQ(masthead.SerialNumber(), 2u);
    EXPECT_EQ(Str(masthead.GetParameters().MinimumSupportedRelayLevel.Ref()), "9.1.0.0");
    EXPECT_EQ(masthead.StatusCalls() - calls, 1u);
    EXPECT_EQ(masthead.ParameterComputations(), 2u);

    // Touched to the time it had: looked at once, neither reloaded nor computed again.
    SetTime("actionsite.afxm", 1000000100);
    masthead.Update();
    masthead.Update();
    EXPECT_EQ(masthead.StatusCalls() - calls, 2u);
    EXPECT_TRUE(masthead.MinimumSupportedRelayLevelSet());
    EXPECT_EQ(masthead.ParameterComputations(), 2u);

    // Gone: every Update looks and throws, and the held masthead still answers.
    ASSERT_EQ(std::remove((dir / "actionsite.afxm").c_str()), 0);
    EXPECT_ANY_THROW(masthead.Update());
    EXPECT_ANY_THROW(masthead.Update());
    EXPECT_EQ(masthead.StatusCalls() - calls, 4u);
    EXPECT_EQ(masthead.SerialNumber(), 2u);
    Make("actionsite.afxm", 3, 1000000300);
    EXPECT_FALSE(masthead.MinimumSupportedRelayLevelSet());
    EXPECT_EQ(masthead.SerialNumber(), 3u);

    // A request's settings scope and its masthead look share one poll of the notifications; the masthead changed
    // during the request is read by the next one.
    {
        const SettingsReadScope request;
        const uint64_t polls = FileChangeWatch::Polls();
        EXPECT_FALSE(masthead.MinimumSupportedRelayLevelSet());
        AutoUString<UTF8> value;
        GetRegString(0, U8("Software\\Tavrix\\Test"), U8("Any"), value);
        masthead.Update();
        EXPECT_EQ(FileChangeWatch::Polls() - polls, 1u);
        Make("actionsite.afxm", 4, 1000000400, "MASTHEAD_EXTRA_HEADERS='x-kiv-minimum-supported-relay-level: 9.1.0.0'");
        EXPECT_FALSE(masthead.MinimumSupportedRelayLevelSet());
    }
    {
        const SettingsReadScope request;
        EXPECT_TRUE(masthead.MinimumSupportedRelayLevelSet());
        EXPECT_EQ(masthead.SerialNumber(), 4u);
    }
}

TEST_F(DeploymentMastheadTest, AnUnverifiableReplacementKeepsTheHeldMasthead)
{
    Make("actionsite.afxm", 1, 1000000000, "MASTHEAD_ENCRYPTION_CERTIFICATE='" + Source("tools/pki/dev/relay.cert.pem") + "'");
    DeploymentMasthead masthead;
    masthead.Update();
    const AutoX509 certificate = masthead.EncryptionCertificate();
    ASSERT_NE(certificate.Get(), nullptr);
    const AutoX509 relay = ReadX509File(Loc(Source("tools/pki/dev/relay.cert.pem")));
    EXPECT_EQ(KIV_CRYPTO(X509_cmp)(certificate.Get(), relay.Get()), 0);

    // A replacement whose signed content was changed: refused on every Update, the old one still answers.
    std::string changed = ReadBytes(dir / "actionsite.afxm");
    const size_t at = changed.find("x-cadrel-site-serial-number: 1");
    ASSERT_NE(at, std::string::npos);
    changed[at + 29] = '9';
    WriteBytes(dir / "actionsite.afxm", changed);
    SetTime("actionsite.afxm", 1000000200);
    EXPECT_THROW(masthead.Update(), NoVerifiedSignature);
    EXPECT_THROW(masthead.Update(), NoVerifiedSignature);
    EXPECT_EQ(masthead.SerialNumber(), 1u);
    EXPECT_NE(masthead.EncryptionCertificate().Get(), nullptr);
}

TEST_F(DeploymentMastheadTest, LocationAndFIPSQuestion)
{
    EXPECT_FALSE(DeploymentMastheadRequiresFIPSCryptography());  // no file yet
    DeploymentMasthead masthead;
    EXPECT_ANY_THROW(masthead.Update());
    ::unsetenv("KIVClientActionMastheadPath");
    CapturedLog log;
    EXPECT_THROW(masthead.Update(), UnknownMastheadLocation);
    EXPECT_THROW(DeploymentMastheadRequiresFIPSCryptography(), UnknownMastheadLocation);
    EXPECT_EQ(log.Count("critical: Environment variable KIVClientActionMastheadPath missing."), 2u);
}

// The variable is read at every call: a new value names the file the next Update loads.
TEST_F(DeploymentMastheadTest, TheLocationFollowsTheVariable)
{
    Make("actionsite.afxm", 1, 1000000000);
    Make("other.afxm", 7, 1000000000);
    DeploymentMasthead masthead;
    masthead.Update();
    EXPECT_EQ(Str(GetDeploymentMastheadLocation().PathRef()), dir / "actionsite.afxm");
    ::setenv("KIVClientActionMastheadPath", (dir / "other.afxm").c_str(), 1);
    EXPECT_EQ(Str(GetDeploymentMastheadLocation().PathRef()), dir / "other.afxm");
    EXPECT_EQ(CurrentDeploymentMastheadPlace().path, dir / "other.afxm");
    // Same file time as the one held: the file is looked at, and not read (the time alone decides).
    masthead.Update();
    EXPECT_EQ(masthead.SerialNumber(), 1u);
    SetTime("other.afxm", 1000000100);
    masthead.Update();
    EXPECT_EQ(masthead.SerialNumber(), 7u);
}

TEST_F(DeploymentMastheadTest, AlgorithmAndCipherLinesOnlyOnChange)
{
    Make("actionsite.afxm", 1, 1000000000);
    DeploymentMasthead masthead;
    CapturedLog log;
    masthead.Update();
    // The masthead's lists are the defaults and it names no cipher list: nothing to log.
    EXPECT_EQ(log.Count("critical: Signature Algorithms: sha256, sha1"), 0u);
    EXPECT_EQ(log.Count("critical: TLS Cipher List: HIGH:!aNULL"), 0u);

    Make("actionsite.afxm", 2, 1000000100,
         "MASTHEAD_EXTRA_HEADERS='x-kiv-tls-ciphers: HIGH:!aNULL'");
    masthead.Update();
    EXPECT_EQ(log.Count("critical: TLS Cipher List: HIGH:!aNULL"), 1u);
    SetTime("actionsite.afxm", 1000000200);
    masthead.Update();
    EXPECT_EQ(log.Count("critical: TLS Cipher List: HIGH:!aNULL"), 1u);
    // Back to a masthead without ciphers: the default list is restored and logged.
    Make("actionsite.afxm", 3, 1000000300);
    masthead.Update();
    EXPECT_EQ(TLSCipherList::gTLSCipherList.GetCipherList().Ref(), TLSCipherList::cDefaultCipherList);
    EXPECT_EQ(masthead.GetParameters().TLSCiphers.Ref().IsEmpty(), true);

    // A masthead that drops "sha1" from its signature list changes the allow-list and logs both lines.
    Make("actionsite.afxm", 4, 1000000400, "MASTHEAD_EXTRA_HEADERS='x-cadrel-site-signature-hash-algorithms: sha256'");
    masthead.Update();
    EXPECT_EQ(log.Count("critical: Signature Algorithms: sha256"), 1u);
    EXPECT_EQ(log.Count("critical: Download Algorithms: sha256, sha1"), 1u);
    EXPECT_TRUE(masthead.GetParameters().DisableSHA1Signatures);
    Make("actionsite.afxm", 5, 1000000500);
    masthead.Update();
    EXPECT_EQ(log.Count("critical: Signature Algorithms: sha256, sha1"), 1u);
}

TEST_F(DeploymentMastheadTest, CollectionAndUniqueSiteID)
{
    Make("one.afxm", 1, 1000000000);
    MastheadCollection& collection = MastheadCollection::The();
    const MastheadItem item = collection.AddFromFile(dir.Location("one.afxm"), MastheadTypeSet().Add(actionSiteMasthead));
    // The unique site ID header (4711) with bit 31 for an action-site masthead.
    EXPECT_EQ(item.GetUniqueSiteID(), 4711u | 0x80000000u);
    EXPECT_EQ(item.operators.Count(), 1u);
    EXPECT_EQ(Str(item.CleanDescription().Ref()), "Development deployment of KIV Development");

    // The same gather URL in other letter case replaces the entry.
    MastheadItem shouting = item;
    shouting.headers.SetGatherURL(U8("HTTP://RELAY.EXAMPLE.TEST:52311/cgi-bin/kivgather.exe/actionsite"));
    shouting.headers.serialNumber = 99;
    collection.Add(shouting);
    EXPECT_EQ(collection.GetMastheadWithGatherURL(URL(item.headers.GatherURL())).headers.serialNumber, 99u);
    EXPECT_EQ(collection.GetMastheadWithSiteName(U8("actionsite")).headers.serialNumber, 99u);
    EXPECT_THROW(collection.GetMastheadWithSiteName(U8("ActionSite")), MastheadDoesNotExistException);
    collection.DeleteMastheadWithGatherURL(URL(U8("http://nothing.example.test/")));
    EXPECT_TRUE(collection.ExistsMastheadWithGatherURL(URL(item.headers.GatherURL())));
    collection.DeleteMastheadWithGatherURL(URL(item.headers.GatherURL()));
    EXPECT_FALSE(collection.ExistsMastheadWithGatherURL(URL(item.headers.GatherURL())));

    // A failed load adds nothing.
    WriteBytes(dir / "bad.afxm", "Content-Type: text/plain\r\n\r\nno\r\n");
    EXPECT_ANY_THROW(collection.AddFromFile(dir.Location("bad.afxm"), MastheadTypeSet().Add(actionSiteMasthead)));
    EXPECT_FALSE(collection.ExistsMastheadWithGatherURL(URL(item.headers.GatherURL())));
}
