#include "CryptoTestSupport.h"
#include "X509TestPKI.h"

#include "crypto/AutoBIO.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/Keys.h"
#include "crypto/RSAEncryption.h"
#include "platform/FileErrors.h"
#include "text/UStringRef.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

// Every fsync of this executable passes here: while recording, the path and size of what is synchronised
// are kept, so a test sees what reached the disk before a rename.
namespace {
struct SyncedFile {
    std::string path;
    long long size;
    bool directory;
};
bool g_recordSyncs = false;
std::vector<SyncedFile> g_syncs;
} // namespace

extern "C" int fsync(int fd)
{
    if (g_recordSyncs) {
        char path[4096] = "";
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = readlink(link.c_str(), path, sizeof(path) - 1);
        struct stat info {};
        fstat(fd, &info);
        g_syncs.push_back({std::string(path, length > 0 ? static_cast<std::size_t>(length) : 0),
                           static_cast<long long>(info.st_size), S_ISDIR(info.st_mode)});
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

class KeysTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartOpenSSLForTests(); }
    void TearDown() override { KIV_CRYPTO(ERR_clear_error)(); }

    static std::string MemoryText(BIO* bio)
    {
        char* data = nullptr;
        const long size = KIV_CRYPTO(BIO_ctrl)(bio, BIO_CTRL_INFO, 0, &data);
        return std::string(data, static_cast<std::size_t>(size));
    }
    static std::string PEMOf(EVP_PKEY* key, const EVP_CIPHER* cipher, const UStringRef<UTF8>& passPhrase)
    {
        AutoBIO bio = NewBIO(KIV_CRYPTO(BIO_s_mem)());
        WritePrivateKey(bio, key, cipher, passPhrase);
        return MemoryText(bio);
    }
    static AutoEVP_PKEY Read(const std::string& pem, ConstData passPhrase)
    {
        AutoBIO bio = NewBIO(ConstData(pem.data(), pem.size()));
        return ReadPrivateKey(bio, passPhrase);
    }
    static bool SameKey(EVP_PKEY* a, EVP_PKEY* b) { return KIV_CRYPTO(EVP_PKEY_cmp)(a, b) == 1; }

    static std::vector<std::string> Entries(const std::string& directory)
    {
        std::vector<std::string> names;
        if (DIR* dir = opendir(directory.c_str())) {
            while (dirent* entry = readdir(dir))
                if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                    names.push_back(entry->d_name);
            closedir(dir);
        }
        return names;
    }
};

TEST_F(KeysTest, UnencryptedPKCS8RoundTrip)
{
    const std::string pem = PEMOf(SharedTestKey(), nullptr, UStringRef<UTF8>());
    EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
    AutoEVP_PKEY read = Read(pem, ConstData());
    EXPECT_TRUE(SameKey(read, SharedTestKey()));
}

TEST_F(KeysTest, EncryptedKeyReadsOnlyWithItsPassPhrase)
{
    const std::string pem = PEMOf(SharedTestKey(), KIV_CRYPTO(EVP_aes_256_cbc)(), U8("correct horse"));
    EXPECT_EQ(pem.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----", 0), 0u);
    EXPECT_TRUE(SameKey(Read(pem, ConstData("correct horse")), SharedTestKey()));
    {
        AutoBIO bio = NewBIO(ConstData(pem.data(), pem.size()));
        EXPECT_TRUE(SameKey(ReadPrivateKey(bio, U8("correct horse")), SharedTestKey()));
    }
    EXPECT_THROW(Read(pem, ConstData()), ReadPrivateKeyFailed);
    EXPECT_THROW(Read(pem, ConstData("wrong horse")), ReadPrivateKeyFailed);
    // Longer than the library's pass-phrase buffer (1024 bytes): no pass phrase at all.
    const std::string longPhrase(5000, 'p');
    const std::string longPem = PEMOf(SharedTestKey(), KIV_CRYPTO(EVP_aes_256_cbc)(),
                                      UStringRef<UTF8>(reinterpret_cast<const uint8_t*>(longPhrase.data()),
                                                       reinterpret_cast<const uint8_t*>(longPhrase.data()) + longPhrase.size()));
    EXPECT_THROW(Read(longPem, ConstData(longPhrase.data(), longPhrase.size())), ReadPrivateKeyFailed);
}

TEST_F(KeysTest, ReadingTextWithoutAKeyFailsWithItsClass)
{
    EXPECT_THROW(Read(ReadTextFile(DevPKIDirectory() + "/root.cert.pem"), ConstData()), ReadPrivateKeyFailed);
    EXPECT_THROW(Read("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", ConstData()),
                 ReadPrivateKeyFailed);
    AutoBIO bio = NewBIO(ConstData("nothing"));
    EXPECT_THROW(PEMReadPublicKey(bio), PEMReadPublicKeyFailed);
}

TEST_F(KeysTest, PublicKeysAndDuplicatesAreIndependentOfTheirSources)
{
    AutoBIO out = NewBIO(KIV_CRYPTO(BIO_s_mem)());
    PEMWritePublicKey(out, SharedTestKey());
    const std::string pem = MemoryText(out);
    EXPECT_EQ(pem.rfind("-----BEGIN PUBLIC KEY-----", 0), 0u);
    AutoBIO in = NewBIO(ConstData(pem.data(), pem.size()));
    AutoEVP_PKEY publicKey = PEMReadPublicKey(in);
    EXPECT_TRUE(SameKey(publicKey, SharedTestKey()));

    EXPECT_FALSE(DuplicatePrivateKey(nullptr));
    AutoEVP_PKEY original = DevKey("client");
    AutoEVP_PKEY copy = DuplicatePrivateKey(original);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.Get(), original.Get());
    original.Reset();
    AutoX509 certificate = DevCertificate("client");
    EXPECT_TRUE(CertificateMatchesPrivateKey(certificate, copy));

    // The certificate's key stays valid after the certificate is gone.
    AutoEVP_PKEY fromCertificate = GetPublicKey(certificate);
    certificate.Reset();
    EXPECT_TRUE(SameKey(fromCertificate, copy));
    EXPECT_FALSE(GetPublicKey(nullptr));
}

TEST_F(KeysTest, CreatePrivateKeyMakesRSAWithExponent65537)
{
    AutoEVP_PKEY key = CreatePrivateKey(4096);
    EXPECT_EQ(KIV_CRYPTO(EVP_PKEY_id)(key), EVP_PKEY_RSA);
    EXPECT_EQ(KIV_CRYPTO(EVP_PKEY_bits)(key), 4096);
    RSA* rsa = KIV_CRYPTO(EVP_PKEY_get1_RSA)(key);
    const BIGNUM* e = nullptr;
    KIV_CRYPTO(RSA_get0_key)(rsa, nullptr, &e, nullptr);
    EXPECT_EQ(KIV_CRYPTO(BN_get_word)(e), 65537u);
    KIV_CRYPTO(RSA_free)(rsa);
    EXPECT_THROW(CreatePrivateKey(16), CreatePrivateKeyFailed);
}

TEST_F(KeysTest, SecurePrivateKeyFilesAreOwnerOnlyAndReplacedWhole)
{
    TemporaryDirectory directory;
    const std::string path = directory.Path() + "/client.key.pem";
    const FileLocation target(path.c_str());

    WriteSecurePrivateKey(SharedTestKey(), target, true);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_TRUE(SameKey(ReadSecurePrivateKey(target, true), SharedTestKey()));

    // A second write replaces the first file whole (a longer old file leaves nothing behind).
    std::ofstream(path, std::ios::app) << std::string(4096, 'x');
    WriteSecurePrivateKey(SecondSharedTestKey(), target, true);
    EXPECT_EQ(ReadTextFile(path), PEMOf(SecondSharedTestKey(), nullptr, UStringRef<UTF8>()));
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(Entries(directory.Path()), std::vector<std::string>{"client.key.pem"});
}

TEST_F(KeysTest, ASecureKeyIsOnDiskBeforeItReplacesTheTarget)
{
    TemporaryDirectory directory;
    char real[4096] = "";
    ASSERT_NE(realpath(directory.Path().c_str(), real), nullptr);
    const std::string path = directory.Path() + "/key.pem";
    WriteSecurePrivateKey(SharedTestKey(), FileLocation(path.c_str()), true);

    g_syncs.clear();
    g_recordSyncs = true;
    WriteSecurePrivateKey(SecondSharedTestKey(), FileLocation(path.c_str()), true);
    g_recordSyncs = false;

    // The temporary file, whole and still under its own name, then the directory that holds the rename.
    const std::string pem = PEMOf(SecondSharedTestKey(), nullptr, UStringRef<UTF8>());
    ASSERT_EQ(g_syncs.size(), 2u);
    EXPECT_EQ(g_syncs[0].path.rfind(std::string(real) + "/key.pem.tmp.", 0), 0u) << g_syncs[0].path;
    EXPECT_EQ(g_syncs[0].size, static_cast<long long>(pem.size()));
    EXPECT_FALSE(g_syncs[0].directory);
    EXPECT_EQ(g_syncs[1].path, std::string(real));
    EXPECT_TRUE(g_syncs[1].directory);
    EXPECT_EQ(ReadTextFile(path), pem);
}

TEST_F(KeysTest, AFailedSecureWriteLeavesTheTargetAndNoTemporaryFile)
{
    TemporaryDirectory directory;
    const std::string path = directory.Path() + "/key.pem";
    const FileLocation target(path.c_str());
    WriteSecurePrivateKey(SharedTestKey(), target, false);
    const std::string before = ReadTextFile(path);

    // Writing the temporary file fails: the file size limit is below a key's size.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 100;
    setrlimit(RLIMIT_FSIZE, &small);
    bool threw = false;
    try {
        WriteSecurePrivateKey(SecondSharedTestKey(), target, false);
    } catch (const FileIOError&) {
        threw = true;
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_TRUE(threw);
    EXPECT_EQ(ReadTextFile(path), before);
    EXPECT_EQ(Entries(directory.Path()), std::vector<std::string>{"key.pem"});
}

TEST_F(KeysTest, ReadSecurePrivateKeyFailures)
{
    TemporaryDirectory directory;
    const std::string empty = directory.Path() + "/empty.pem";
    std::ofstream(empty).close();
    EXPECT_THROW(ReadSecurePrivateKey(FileLocation(empty.c_str()), true), NewBIOFailed);

    const std::string certificate = directory.Path() + "/certificate.pem";
    std::ofstream(certificate) << ReadTextFile(DevPKIDirectory() + "/client.cert.pem");
    EXPECT_THROW(ReadSecurePrivateKey(FileLocation(certificate.c_str()), true), ReadPrivateKeyFailed);

    const std::string missing = directory.Path() + "/missing.pem";
    EXPECT_THROW(ReadSecurePrivateKey(FileLocation(missing.c_str()), true), FileIOError);
}

TEST_F(KeysTest, RSAOAEPRoundTripInBlocks)
{
    AutoX509 certificate = DevCertificate("relay");
    AutoEVP_PKEY publicKey = GetPublicKey(certificate);
    AutoEVP_PKEY privateKey = DevKey("relay");

    std::vector<unsigned char> input(500);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<unsigned char>(i * 7);
    std::vector<unsigned char> encrypted = {0xEE};
    RSAEncryptWithPublicKey(ConstData(input.data(), input.size()), encrypted, publicKey);
    ASSERT_EQ(encrypted.size(), 1u + 3 * 256); // blocks of 214, 214 and 72 bytes, appended
    EXPECT_EQ(encrypted[0], 0xEE);

    std::vector<unsigned char> decrypted;
    RSADecryptWithPrivateKey(ConstData(encrypted.data() + 1, encrypted.size() - 1), decrypted, privateKey);
    EXPECT_EQ(decrypted, input);

    std::vector<unsigned char> nothing;
    RSAEncryptWithPublicKey(ConstData(), nothing, publicKey);
    EXPECT_TRUE(nothing.empty());

    // Another private key: the first block fails, and with its class.
    AutoEVP_PKEY wrongKey = DevKey("client");
    std::vector<unsigned char> wrong;
    EXPECT_THROW(RSADecryptWithPrivateKey(ConstData(encrypted.data() + 1, encrypted.size() - 1), wrong, wrongKey),
                 RSA_private_decrypt_failed);
    EXPECT_TRUE(wrong.empty());
}

TEST_F(KeysTest, RSAFunctionsRefuseOtherKeyTypes)
{
    EC_KEY* ec = KIV_CRYPTO(EC_KEY_new_by_curve_name)(NID_X9_62_prime256v1);
    ASSERT_NE(ec, nullptr);
    ASSERT_EQ(KIV_CRYPTO(EC_KEY_generate_key)(ec), 1);
    AutoEVP_PKEY key = CreateEmptyPublicKey();
    KIV_CRYPTO(EVP_PKEY_set1_EC_KEY)(key, ec);
    KIV_CRYPTO(EC_KEY_free)(ec);
    std::vector<unsigned char> output;
    EXPECT_THROW(RSAEncryptWithPublicKey(ConstData("x"), output, key), NotAnRSAPublicKey);
    EXPECT_THROW(RSADecryptWithPrivateKey(ConstData("x"), output, key), NotAnRSAPrivateKey);
    EXPECT_TRUE(output.empty());
}

} // namespace
