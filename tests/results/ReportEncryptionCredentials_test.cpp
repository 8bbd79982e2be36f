// Report encryption credentials: key files in the keys directory, their file and binary forms, generated
// self-signed credentials checked with the openssl command, and the certificate of a masthead's part.

#include "results/ReportEncryptionCredentials.h"

#include "core/StringReceiver.h"
#include "crypto/ASN1Values.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/X509Certificate.h"
#include "settings/ConfigurationNumber.h"
#include "settings/RegistryImplementation.h"

#include "ResultsTestSupport.h"
#include "tests/logging/RecordingLogWriter.h"

#include <sys/stat.h>
#include <time.h>

using namespace resultstest;

namespace {

class ReportEncryptionCredentialsTest : public ResultsTest {
protected:
    static void SetUpTestSuite() { StartOpenSSL(); }

    void MakeDirectory(const std::string& name) { ASSERT_EQ(::mkdir(Path(name).c_str(), 0700), 0); }
    // A key file of the development PKI's pair: key then certificate, or the other way round.
    void WritePair(const std::string& path, const std::string& name, bool certificateFirst = false)
    {
        const std::string key = ReadFile(DevPKIFile(name + ".key.pem"));
        const std::string certificate = ReadFile(DevPKIFile(name + ".cert.pem"));
        WriteFile(path, certificateFirst ? certificate + key : key + certificate);
        ::chmod(path.c_str(), 0600);
    }
    static bool SameCertificate(X509* a, X509* b) { return KIV_CRYPTO(X509_cmp)(a, b) == 0; }
    static bool SameKey(EVP_PKEY* a, EVP_PKEY* b) { return KIV_CRYPTO(EVP_PKEY_cmp)(a, b) == 1; }
    static void SetStoragePath(const std::string& path)
    {
        ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationServer, U8("Trennavar Server"),
                                                        U8("GlobalOptions"), U8("StoragePath"), Ref(path)));
    }
    static std::vector<std::string> Lines(RecordingLogWriter& writer)
    {
        LogManager::The().FlushMessages();
        return writer.Lines();
    }
};

std::string OpenSSLOutput(const std::string& arguments, const std::string& output)
{
    EXPECT_TRUE(RunOpenSSL(arguments + " -out '" + output + "'"));
    return ReadFile(output);
}

time_t ParseOpenSSLDate(const std::string& text)
{
    struct tm parts = {};
    EXPECT_NE(::strptime(text.c_str(), "%b %d %H:%M:%S %Y GMT", &parts), nullptr) << text;
    return ::timegm(&parts);
}

std::string Field(const std::string& text, const std::string& name)
{
    const size_t at = text.find(name + "=");
    if (at == std::string::npos)
        return "";
    const size_t end = text.find('\n', at);
    return text.substr(at + name.size() + 1, end - at - name.size() - 1);
}

} // namespace

TEST_F(ReportEncryptionCredentialsTest, KeysDirectoryYieldsTheReadableFilesAndNamesTheBadOnes)
{
    RecordingLogWriter writer({"critical"});
    LoggingScope logging(writer);
    MakeDirectory("keys");
    WritePair(Path("keys/a-good.pvk"), "relay");
    WriteFile(Path("keys/b-damaged.pvk"), "-----BEGIN PRIVATE KEY-----\nnot base64\n-----END PRIVATE KEY-----\n");
    WritePair(Path("keys/c-reversed.pvk"), "client", true);
    WritePair(Path("keys/d-other.pem"), "client");

    std::vector<EncryptionCredentials> list;
    LoadPossibleRecipientsFromDirectory(list, Location("keys"));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(SameCertificate(list[0].Certificate(), DevCertificate("relay").Get()));
    EXPECT_TRUE(SameKey(list[0].PrivateKey(), DevKey("relay").Get()));
    const std::vector<std::string> lines = Lines(writer);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("critical|Could not load encryption key from " + Path("keys/b-damaged.pvk") + ": ", 0), 0u)
        << lines[0];
    EXPECT_EQ(lines[1].rfind("critical|Could not load encryption key from " + Path("keys/c-reversed.pvk") + ": ", 0), 0u)
        << lines[1];

    LoadPossibleRecipientsFromDirectory(list, Location("keys"));
    EXPECT_EQ(list.size(), 2u) << "the list is not cleared";
    std::vector<EncryptionCredentials> none;
    LoadPossibleRecipientsFromDirectory(none, Location("missing"));
    EXPECT_TRUE(none.empty());
}

TEST_F(ReportEncryptionCredentialsTest, WrittenKeyFilesAreOwnerOnlyAndLooserOnesLoadWithAWarning)
{
    RecordingLogWriter writer({"critical"});
    LoggingScope logging(writer);
    const EncryptionCredentials relay(DevCertificate("relay"), DevKey("relay"));
    WriteFile(Path("old.pvk"), "previous content, longer than nothing");
    ::chmod(Path("old.pvk").c_str(), 0644);
    for (const std::string& name : {std::string("new.pvk"), std::string("old.pvk")}) {
        WriteEncryptionCredentials(relay, Location(name));
        struct stat record;
        ASSERT_EQ(::stat(Path(name).c_str(), &record), 0);
        EXPECT_EQ(record.st_mode & 07777, 0600u) << name;
        const EncryptionCredentials back = ReadEncryptionCredentials(Location(name));
        EXPECT_TRUE(SameCertificate(back.Certificate(), relay.Certificate()));
        EXPECT_TRUE(SameKey(back.PrivateKey(), relay.PrivateKey()));
    }
    // Only the two files are left: no temporary file stays behind.
    EXPECT_TRUE(RunOpenSSL("pkey -noout -in '" + Path("new.pvk") + "'"));
    EXPECT_TRUE(RunOpenSSL("x509 -noout -in '" + Path("new.pvk") + "'"));
    EXPECT_TRUE(Lines(writer).empty());

    ::chmod(Path("new.pvk").c_str(), 0644);
    ReadEncryptionCredentials(Location("new.pvk"));
    const std::vector<std::string> lines = Lines(writer);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(Path("new.pvk")), std::string::npos);
    EXPECT_NE(lines[0].find("0644"), std::string::npos);
}

TEST_F(ReportEncryptionCredentialsTest, GeneratedCredentialsAsTheOpenSSLCommandSeesThem)
{
    const time_t before = ::time(nullptr);
    const EncryptionCredentials generated = GenericEncryptionCredentials(ConstData("Tavrix Server"));
    const time_t after = ::time(nullptr);
    WriteEncryptionCredentials(generated, Location("generated.pvk"));

    const std::string text = OpenSSLOutput("x509 -noout -text -in '" + Path("generated.pvk") + "'", Path("text"));
    EXPECT_NE(text.find("Version: 1 (0x0)"), std::string::npos) << text;
    EXPECT_NE(text.find("Public-Key: (4096 bit)"), std::string::npos);
    EXPECT_NE(text.find("Exponent: 65537"), std::string::npos);
    EXPECT_NE(text.find("Signature Algorithm: sha256WithRSAEncryption"), std::string::npos);
    EXPECT_NE(text.find("Issuer: CN = Tavrix Server\n"), std::string::npos);
    EXPECT_NE(text.find("Subject: CN = Tavrix Server\n"), std::string::npos);
    EXPECT_EQ(text.find("X509v3"), std::string::npos) << "no extensions";
    EXPECT_EQ(text.find("Negative"), std::string::npos);
    EXPECT_TRUE(RunOpenSSL("verify -CAfile '" + Path("generated.pvk") + "' -no_check_time '" + Path("generated.pvk") + "'"));

    const std::string fields = OpenSSLOutput(
        "x509 -noout -serial -startdate -enddate -in '" + Path("generated.pvk") + "'", Path("fields"));
    EXPECT_NE(Field(fields, "serial").find_first_not_of("0"), std::string::npos);
    const time_t notBefore = ParseOpenSSLDate(Field(fields, "notBefore"));
    const time_t notAfter = ParseOpenSSLDate(Field(fields, "notAfter"));
    EXPECT_GE(notBefore, before);
    EXPECT_LE(notBefore, after);
    EXPECT_EQ(notAfter - notBefore, 315360000);
    EXPECT_TRUE(SameKey(ReadEncryptionCredentials(Location("generated.pvk")).PrivateKey(), generated.PrivateKey()));
}

TEST_F(ReportEncryptionCredentialsTest, BinaryRecordRoundTripsAndStartsWithTheCertificatesLength)
{
    EncryptionCredentials relay(DevCertificate("relay"), DevKey("relay"));
    std::string record;
    StringReceiver out(record);
    out.Start();
    DataSerialize(out, relay);
    const std::string pem = ReadFile(DevPKIFile("relay.cert.pem"));
    const uint32_t length = static_cast<unsigned char>(record[0]) | static_cast<unsigned char>(record[1]) << 8 |
                            static_cast<unsigned char>(record[2]) << 16 | static_cast<uint32_t>(static_cast<unsigned char>(record[3])) << 24;
    EXPECT_EQ(record.substr(4, length).rfind("-----BEGIN CERTIFICATE-----", 0), 0u);

    ConstDataReader in(ConstData(record.data(), record.size()));
    EncryptionCredentials back(DevCertificate("client"), AutoEVP_PKEY());
    DataSerialize(in, back);
    EXPECT_TRUE(in.Finished());
    EXPECT_TRUE(SameCertificate(back.Certificate(), relay.Certificate()));
    EXPECT_TRUE(SameKey(back.PrivateKey(), relay.PrivateKey()));

    const std::string damaged = std::string("\x05\0\0\0", 4) + "bogus" + std::string(4, '\0');
    ConstDataReader bad(ConstData(damaged.data(), damaged.size()));
    EXPECT_THROW(DataSerialize(bad, back), PEMReadX509Failed);
}

TEST_F(ReportEncryptionCredentialsTest, KeysDirectoryFollowsItsSettingButNeedsAStoragePath)
{
    EXPECT_ANY_THROW(RelayEncryptionCredentialsDirectory());
    ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationServer, U8("Trennavar Server"), U8("PostResults"),
                                                    U8("Encryption Keys Directory"), Ref(Path("configured"))));
    EXPECT_ANY_THROW(RelayEncryptionCredentialsDirectory()) << "the storage path is required all the same";
    SetStoragePath(Path("storage"));
    EXPECT_EQ(Str(RelayEncryptionCredentialsDirectory().PathRef()), Path("configured"));
    ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationServer, U8("Trennavar Server"), U8("PostResults"),
                                                    U8("Encryption Keys Directory"), U8("")));
    EXPECT_EQ(Str(RelayEncryptionCredentialsDirectory().PathRef()), Path("storage/Encryption Keys"));
}

TEST_F(ReportEncryptionCredentialsTest, CertificateOfAMastheadsEncryptionCertificatePart)
{
    const std::string pem = ReadFile(DevPKIFile("relay.cert.pem"));
    const std::string part = "\r\n" + pem + ReadFile(DevPKIFile("client.cert.pem"));
    AutoX509 certificate = EncryptionCertificateFromPart(Ref(part));
    EXPECT_TRUE(SameCertificate(certificate.Get(), DevCertificate("relay").Get())) << "the first certificate";
    EXPECT_THROW(EncryptionCertificateFromPart(U8("")), NoEncryptionCertificateFound);
    EXPECT_THROW(EncryptionCertificateFromPart(U8("no certificate here\r\n")), PEMReadX509Failed);
    AutoX509 checked = EncryptionCertificateFromPart(Ref(part), SignatureSet());
    EXPECT_TRUE(SameCertificate(checked.Get(), DevCertificate("relay").Get())) << "nothing revokes it";
}

TEST_F(ReportEncryptionCredentialsTest, CertificateOfASignedMastheadFile)
{
    const std::string script = DevPKIFile("../make-dev-masthead.sh");
    ASSERT_TRUE(resultstest::Run("MASTHEAD_ENCRYPTION_CERTIFICATE='" + DevPKIFile("relay.cert.pem") + "' '" + script + "' '" +
                    Path("with.afxm") + "'"));
    ASSERT_TRUE(resultstest::Run("'" + script + "' '" + Path("without.afxm") + "'"));

    AutoX509 certificate = LoadEncryptionCertificate(Location("with.afxm"));
    EXPECT_TRUE(SameCertificate(certificate.Get(), DevCertificate("relay").Get()));
    SignatureSet signatures;
    certificate = LoadEncryptionCertificateAndSignatures(Ref(ReadFile(Path("with.afxm"))), signatures);
    EXPECT_TRUE(SameCertificate(certificate.Get(), DevCertificate("relay").Get()));
    EXPECT_EQ(signatures.AuthorizedSignerCount(), 1u);
    WriteFile(Path("bom.afxm"), "\xEF\xBB\xBF" + ReadFile(Path("with.afxm")));
    EXPECT_FALSE(LoadEncryptionCertificate(Location("bom.afxm")).IsEmpty());

    EXPECT_THROW(LoadEncryptionCertificate(Location("without.afxm")), NoEncryptionCertificateFound);
    std::string tampered = ReadFile(Path("with.afxm"));
    const size_t at = tampered.find("Encryption-Certificate");
    ASSERT_NE(at, std::string::npos);
    tampered[tampered.find("MII", at) + 10] ^= 1;
    EXPECT_ANY_THROW(LoadEncryptionCertificate(Ref(tampered))) << "the signature no longer verifies";
    EXPECT_ANY_THROW(LoadEncryptionCertificate(Location("missing.afxm")));
}
