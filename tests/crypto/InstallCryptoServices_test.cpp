#include "crypto/InstallCryptoServices.h"

#include "core/ManyVersion.h"
#include "core/ReadASN1.h"
#include "crypto/ASN1Decode.h"
#include "crypto/ChecksumReceiver.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/OpenSSLInitialization.h"
#include "crypto/SecureRandom.h"
#include "formats/HashAlgorithmNameLookup.h"
#include "formats/MultipartBoundary.h"
#include "platform/FileItem.h"
#include "platform/RetryTimer.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

ManyVersion Version(std::initializer_list<uint32_t> parts)
{
    ManyVersion v;
    unsigned i = 0;
    for (uint32_t p : parts)
        v.parts[i++] = p;
    return v;
}

void ReadRefusedElement()
{
    const unsigned char indefinite[] = {0x30, 0x80, 0x01};
    ConstDataReader reader(ConstData(indefinite, sizeof indefinite));
    ExpandableBuffer<512> buffer;
    ReadASN1(reader, buffer);
}

// Replaces the library's RAND_bytes for one scope with a generator that fills every byte with s_fill and
// returns s_result.
unsigned char s_fill = 0;
int s_result = 1;
int FakeRandBytes(unsigned char* buffer, int count)
{
    for (int i = 0; i < count; ++i)
        buffer[i] = s_fill;
    return s_result;
}
class FakeRandom {
public:
    FakeRandom(unsigned char fill, int result)
        : m_slot(g_cryptoFunctionPointers[CryptoFunctionIndex::Index_RAND_bytes]), m_real(m_slot)
    {
        s_fill = fill;
        s_result = result;
        m_slot = reinterpret_cast<CryptoGenericFunction>(&FakeRandBytes);
    }
    ~FakeRandom() { m_slot = m_real; }

private:
    CryptoGenericFunction& m_slot;
    const CryptoGenericFunction m_real;
};

std::string Boundary()
{
    MultipartBoundary boundary;
    boundary.ChooseNewBoundary(ConstData(), true);
    return std::string(boundary.Boundary().Chars(), boundary.Boundary().Length());
}

// ctest runs each test in a process of its own; run together, this one must come first.
TEST(InstallCryptoServices, RefusedBeforeOpenSSLStarts)
{
    if (IsOpenSSLInitialized())
        GTEST_SKIP() << "OpenSSL already started in this process";
    EXPECT_THROW(InstallCryptoServices(), OpenSSLNotInitialized);
    EXPECT_THROW(CRC(Version({1})), ManyVersionChecksumUnavailable);
    EXPECT_THROW(ReadRefusedElement(), ASN1ElementRefused);
    EXPECT_EQ(LookupHashAlgorithmNIDOfName(U8("sha256")), 0);
}

class InstalledCryptoServices : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartOpenSSLForTests(); }
    // Each test starts with nothing installed, in whatever order the tests run; the ASN.1 thrower is
    // installed once per process and stays.
    void TearDown() override
    {
        SetManyVersionCRC32(nullptr);
        SetRetryTimerRandomSource(nullptr);
        SetFileChecksumReceiverMaker(nullptr);
        SetHashAlgorithmNIDLookup(nullptr);
        SetBoundaryRandomSource(nullptr);
    }
};

TEST_F(InstalledCryptoServices, LowerLayersUseTheCryptoImplementations)
{
    TemporaryDirectory dir;
    const std::string abc = dir.Path() + "/abc";
    const std::string empty = dir.Path() + "/empty";
    const std::string big = dir.Path() + "/big";
    std::ofstream(abc) << "abc";
    std::ofstream{empty};
    const std::string bigBytes(300000, '\x5a');
    std::ofstream(big) << bigBytes;

    // Nothing is installed until the call.
    EXPECT_THROW(CRC(Version({1})), ManyVersionChecksumUnavailable);
    EXPECT_THROW(FileItem(FileLocationFromUTF8(abc)).Checksum(), FileChecksumUnavailable);
    EXPECT_EQ(LookupHashAlgorithmNIDOfName(U8("sha256")), 0);

    for (int round = 0; round < 2; ++round) {  // installing twice changes nothing
        InstallCryptoServices();

        EXPECT_EQ(CRC(Version({1})), 0xE496B833u);
        EXPECT_EQ(CRC(Version({1, 2})), 0x7140B0B5u);
        EXPECT_EQ(CRC(Version({})), 0u);

        EXPECT_EQ(FileItem(FileLocationFromUTF8(abc)).Checksum(), 0x648CBB73u);
        EXPECT_EQ(FileItem(FileLocationFromUTF8(empty)).Checksum(), 0u);
        ChecksumReceiver whole;
        whole.Receive(ConstData(bigBytes.data(), bigBytes.size()));
        EXPECT_EQ(FileItem(FileLocationFromUTF8(big)).Checksum(), whole.Checksum());  // every block counted

        EXPECT_THROW(ReadRefusedElement(), ASN1Decode_Failed);
        try {
            ReadRefusedElement();
        } catch (const OpenSSLError& e) {
            EXPECT_NE(std::string(e.what()).find("ASN1Decode_Failed"), std::string::npos) << e.what();
        }

        EXPECT_EQ(LookupHashAlgorithmNIDOfName(U8("SHA-256")), 672);
        EXPECT_EQ(LookupHashAlgorithmNIDOfName(U8("pgp-sha1")), 64);
        EXPECT_EQ(LookupHashAlgorithmNIDOfName(U8("rot13")), 0);
    }
}

TEST_F(InstalledCryptoServices, RandomBitsComeFromTheLibrary)
{
    InstallCryptoServices();
    {
        FakeRandom all(0xFF, 1);
        // r = 0xFFFFFFFF: just below the whole interval, which rand_r's 15 bits (at most 999969) never reach.
        EXPECT_EQ(RetryTimer::Skew(TimeInterval(1000000)).Microseconds(), 999999);
        EXPECT_EQ(Boundary(), std::string(32, static_cast<char>(BoundaryCharacter(0xFF))));
    }
    {
        FakeRandom failing(0, 0);
        // The retry timer falls back to rand_r; a boundary cannot be chosen without the generator.
        const int64_t skew = RetryTimer::Skew(TimeInterval(1000000)).Microseconds();
        EXPECT_GE(skew, 0);
        EXPECT_LE(skew, 999969);
        EXPECT_THROW(Boundary(), RAND_bytesFailed);
    }
    const std::string a = Boundary();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, Boundary());
}

}  // namespace
