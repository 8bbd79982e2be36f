/*
 * Checks hash values, the receivers that compute them, file digests and the checksum against known
 * vectors and exact byte strings. Data reaches a digest through Start, one or more Receive calls
 * and ReceiveEnd, after which Value gives the result. Encode and Decode turn a value into its
 * record bytes and back, so layouts and errors can be compared with strings built by hand. The
 * tests that compute digests use a fixture that starts OpenSSL before the suite runs, while tests
 * of plain values do without it. The expected digests sit in one table that is also read by index,
 * so its order matters.
 */
#include "crypto/ChecksumReceiver.h"
#include "crypto/EVPInitializer.h"
#include "crypto/HashAlgorithmNames.h"
#include "crypto/MappedOpenSSLHashValue.h"
#include "crypto/OpenSSLHashReceiver.h"
#include "crypto/OpenSSLHashValue.h"

#include "CryptoTestSupport.h"

#include "core/InvalidHexDigit.h"
#include "core/NoMoreData.h"
#include "core/StringReceiver.h"
#include "formats/DataSerialize.h"
#include "formats/FormatError.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// Copies the characters, so the result stays usable after the temporary that a call such as
// AsHexUString().Ref() refers into is gone.
std::string Text(const UStringRef<UTF8>& text)
{
    return std::string(text.begin(), text.end());
}

// Built from the string's own pointers and length, so zero bytes inside the string count. The
// string has to outlive the use of the result.
ConstData Bytes(const std::string& text)
{
    return ConstData(text.data(), text.data() + text.size());
}

std::string Encode(const OpenSSLHashValue& value)
{
    std::string bytes;
    StringReceiver receiver(bytes);
    DataSerialize(receiver, value);
    return bytes;
}

// Starts from a value without an algorithm, so whatever algorithm the result has was set by
// reading the record. Exceptions from the read pass through to the caller, which the error cases
// rely on.
OpenSSLHashValue Decode(const std::string& bytes)
{
    ConstDataReader reader(Bytes(bytes));
    OpenSSLHashValue value;
    DataSerialize(reader, value);
    return value;
}

// Lowest byte first, whatever the byte order of the machine: 672 is 0x2A0 and becomes A0 02 00 00.
std::string Le32(uint32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

class HashValueTest : public ::testing::Test {
protected:
    // Runs once for each suite, and the file suite derived from this fixture inherits it, so the
    // call is made twice when both suites run in one process.
    static void SetUpTestSuite() { StartOpenSSLForTests(); }
};

struct Vector {
    int32_t nid;
    const char* abc;
};
// Digests of the three bytes "abc". Later tests take MD5, SHA-1, SHA-256 and SHA-512 as entries 0,
// 1, 3 and 5, so a new entry belongs at the end.
const Vector kAbcVectors[] = {
    {kNID_md5, "900150983cd24fb0d6963f7d28e17f72"},
    {kNID_sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {kNID_sha224, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {kNID_sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {kNID_sha384, "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {kNID_sha512, "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd4"
                  "54d4423643ce80e2a9ac94fa54ca49f"},
};

TEST_F(HashValueTest, KnownVectorsThroughTheReceivers)
{
    HashSet hashes;
    HashAlgorithmSet all;
    for (const Vector& v : kAbcVectors)
        all.Insert(v.nid);
    // Arming the set gives one receiver that feeds the digests of the whole set, so the input is
    // sent only once.
    DataReceiver& receiver = hashes(all);
    receiver.Start();
    receiver.Receive(ConstData("a"));
    // An empty piece between two others must leave the digests unchanged.
    receiver.Receive(ConstData(""));
    receiver.Receive(ConstData("bc"));
    receiver.ReceiveEnd();
    for (const Vector& v : kAbcVectors) {
        SCOPED_TRACE(v.nid);
        const OpenSSLHashReceiver* one = hashes.Get(v.nid);
        // A fatal check, because the lines after it dereference the pointer.
        ASSERT_NE(one, nullptr);
        EXPECT_EQ(one->Value().AsHexString(), v.abc);
        EXPECT_EQ(one->Value().AsHexString(), v.abc) << "a second read gives the cached digest";
        EXPECT_EQ(one->Value().GetAlgorithm(), v.nid);
        EXPECT_EQ(one->Value(), MakeOpenSSLHashValueFromHex(ConstData(v.abc, v.abc + strlen(v.abc)), v.nid));
    }
    // An algorithm that was not asked for gives null, not an exception.
    EXPECT_EQ(hashes.Get(5), nullptr);
    hashes(HashAlgorithmSet(kNID_sha1));
    EXPECT_EQ(hashes.Get(kNID_sha256), nullptr) << "re-arming drops the earlier receivers";

    // A receiver started again digests afresh.
    OpenSSLHashReceiver sha1;
    DataReceiver& r = sha1(kNID_sha1);
    // The first round digests "xyz". If Start kept any of that state, the second round could not
    // give the digest of "abc" alone.
    r.Start();
    r.Receive(ConstData("xyz"));
    r.ReceiveEnd();
    r.Start();
    r.Receive(ConstData("abc"));
    r.ReceiveEnd();
    EXPECT_EQ(sha1.Value().AsHexString(), kAbcVectors[1].abc);

    OpenSSLHashReceiver unknown;
    // Selecting an algorithm without a digest is not yet an error in this test; the exception is
    // expected from the whole expression, which ends in Start.
    EXPECT_THROW(unknown(5).Start(), NewDigestBIOFailed);
}

TEST_F(HashValueTest, DigestTable)
{
    const EVPInitializer& table = EVPInitializer::The();
    EXPECT_EQ(table.Get(kNID_sha256), EVPDigests::SHA256());
    EXPECT_EQ(table.Get(kNID_md5), EVPDigests::MD5());
    EXPECT_EQ(table.Get(kNID_sha224), EVPDigests::SHA224());
    // Lookups by number and by name both answer null for something unknown. The name lookup
    // accepts the hyphenated capital form "SHA-384".
    EXPECT_EQ(table.Get(0), nullptr);
    EXPECT_EQ(GetEVP_MD(U8("SHA-384")), EVPDigests::SHA384());
    EXPECT_EQ(GetEVP_MD(U8("whirlpool")), nullptr);
    EXPECT_EQ(DefaultNonSecurityHash(), EVPDigests::SHA256());
    EXPECT_EQ(Text(DefaultNonSecurityHashName()), "sha256");
}

TEST(HashValue, ValueRules)
{
    OpenSSLHashValue value(kNID_sha512);
    std::string sixtyFour(64, 'x');
    value.SetData(Bytes(sixtyFour));
    EXPECT_EQ(value.Size(), 64u);
    // One byte more than 64 is not cut down to fit: the value becomes empty, while its algorithm
    // stays SHA-512.
    value.SetData(Bytes(sixtyFour + "y"));
    EXPECT_EQ(value.Size(), 0u);
    EXPECT_EQ(value.GetAlgorithm(), kNID_sha512);

    // A value without an algorithm equals nothing, not even itself, so equality here is not
    // reflexive. Code that searches for such a value by comparison will not find it.
    EXPECT_FALSE(OpenSSLHashValue() == OpenSSLHashValue());
    const OpenSSLHashValue empty;
    EXPECT_FALSE(empty == empty);
    const OpenSSLHashValue sha1(ConstData("same"), kNID_sha1);
    const OpenSSLHashValue sha256(ConstData("same"), kNID_sha256);
    EXPECT_FALSE(sha1 == sha256);
    EXPECT_TRUE(sha1 == OpenSSLHashValue(ConstData("same"), U8("SHA-1")));
    // Equality takes the algorithm into account but the order does not. With the same bytes, SHA-1
    // and SHA-256 values are unequal and yet neither is less, so "neither is less" must not be
    // read as "equal".
    EXPECT_FALSE(sha1 < sha256);
    EXPECT_FALSE(sha256 < sha1);
    EXPECT_TRUE(OpenSSLHashValue(ConstData("sam"), kNID_sha1) < sha256);
    // Bytes compare as unsigned: 0x01 comes before 0xFF, which would be -1 as a signed char.
    EXPECT_TRUE(OpenSSLHashValue(ConstData("\x01"), kNID_sha1) < OpenSSLHashValue(ConstData("\xff"), kNID_sha1));

    EXPECT_EQ(Text(OpenSSLHashValue(ConstData("\xab\x01"), kNID_md5).AsHexUString().Ref()), "ab01");
    EXPECT_EQ(Text(OpenSSLHashValue().AsHexUString().Ref()), "");
    // On a value without an algorithm, asking for the name and asking for the number throw
    // different types.
    EXPECT_THROW(OpenSSLHashValue().GetAlgorithmName(), InvalidHashAlgorithmNID);
    EXPECT_THROW(OpenSSLHashValue().GetAlgorithm(), OpenSSLNoAlgorithm);
    EXPECT_EQ(Text(sha256.GetAlgorithmName().Ref()), "sha256");
    try {
        OpenSSLHashValue bad(5);
        ADD_FAILURE();
    } catch (const OpenSSLBadHashValueAlgorithm& error) {
        EXPECT_EQ(Text(error.uwhat()), "Bad OpenSSLHashValue algorithm NID (5)");
    }
    EXPECT_THROW(OpenSSLHashValue(U8("whirlpool")), OpenSSLBadHashValueAlgorithm);
    // A rejected algorithm leaves the earlier one in place, as the next check shows.
    EXPECT_THROW(value.SetAlgorithm(0), OpenSSLBadHashValueAlgorithm);
    EXPECT_EQ(value.GetAlgorithm(), kNID_sha512);
    try {
        OpenSSLHashValue().GetAlgorithm();
    } catch (const OpenSSLNoAlgorithm& error) {
        EXPECT_EQ(Text(error.uwhat()), "No algorithm specified in OpenSSLHashValue.");
    }
}

TEST(HashValue, HexForms)
{
    const std::string digits130(130, 'a');
    // 130 digits would make 65 bytes, but the result stops at 64. This differs from SetData, which
    // empties the value when given 65.
    EXPECT_EQ(MakeOpenSSLHashValueFromHex(Bytes(digits130), kNID_sha512).Size(), 64u);
    const OpenSSLHashValue three = MakeOpenSSLHashValueFromHex(ConstData("AbC"), U8("md5"));
    // An odd last digit is dropped: "AbC" gives the single byte AB, and the C is lost. Output is
    // in lower case whatever the input.
    EXPECT_EQ(three.AsHexString(), "ab");
    EXPECT_EQ(MakeOpenSSLHashValueFromHex(ConstData(""), kNID_sha1).Size(), 0u);
    EXPECT_THROW(MakeOpenSSLHashValueFromHex(ConstData("0x12"), kNID_sha1), InvalidHexDigit);
    EXPECT_THROW(MakeOpenSSLHashValueFromHex(ConstData("12 34"), kNID_sha1), InvalidHexDigit);
    // The Try form turns both a bad digit and an unknown algorithm name into null, where the plain
    // form throws.
    EXPECT_TRUE(TryMakeOpenSSLHashValueFromHex(ConstData("0x12"), kNID_sha1).IsNull());
    EXPECT_TRUE(TryMakeOpenSSLHashValueFromHex(ConstData("12"), U8("nothing")).IsNull());
    EXPECT_FALSE(TryMakeOpenSSLHashValueFromHex(ConstData("12"), U8("sha1")).IsNull());
    EXPECT_THROW(MakeOpenSSLHashValueFromHex(ConstData("12"), 0), OpenSSLBadHashValueAlgorithm);
}

TEST(HashValue, BinaryRecordForms)
{
    const std::string twenty(20, '\x11');
    const OpenSSLHashValue sha1(Bytes(twenty), kNID_sha1);
    // SHA-1 has a short record of length and bytes, with no algorithm in it. Reading a record that
    // starts with a plain length therefore yields a SHA-1 value.
    EXPECT_EQ(Encode(sha1), Le32(20) + twenty);
    EXPECT_EQ(Decode(Le32(20) + twenty), sha1);

    const std::string thirtyTwo(32, '\x22');
    const OpenSSLHashValue sha256(Bytes(thirtyTwo), kNID_sha256);
    // The extended record starts with FFFFFFFF in place of a length, then has the length, the
    // bytes and the algorithm number: 4 + 4 + 32 + 4 = 44 bytes.
    const std::string extended = Le32(0xFFFFFFFFu) + Le32(32) + thirtyTwo + Le32(672);
    EXPECT_EQ(Encode(sha256).size(), 44u);
    EXPECT_EQ(Encode(sha256), extended);
    EXPECT_EQ(Decode(extended), sha256);

    EXPECT_THROW(Encode(OpenSSLHashValue()), OpenSSLNoAlgorithm);
    EXPECT_THROW(Decode(Le32(0xFFFFFFFFu) + Le32(1) + "x" + Le32(0)), OpenSSLBadHashValueAlgorithm);
    EXPECT_THROW(Decode(Le32(0xFFFFFFFFu) + Le32(1) + "x" + Le32(5)), OpenSSLBadHashValueAlgorithm);
    // A length above the 64 bytes a value can hold is a format error even though all 65 bytes are
    // there. A length of 20 with five bytes following is an early end of data instead.
    EXPECT_THROW(Decode(Le32(65) + std::string(65, 'x')), FormatError);
    EXPECT_THROW(Decode(Le32(20) + "short"), NoMoreData);

    // A failed read leaves the target as it was.
    const std::string badRecord = Le32(0xFFFFFFFFu) + Le32(1) + "x" + Le32(5);
    ConstDataReader reader(Bytes(badRecord));
    OpenSSLHashValue target = sha1;
    EXPECT_THROW(DataSerialize(reader, target), OpenSSLBadHashValueAlgorithm);
    EXPECT_EQ(target, sha1);

    std::string bytes;
    StringReceiver receiver(bytes);
    DataSerialize(receiver, NullOr<OpenSSLHashValue>());
    DataSerialize(receiver, NullOr<OpenSSLHashValue>(sha1));
    // The flag byte marks absence: 01 stands alone for a null value, and 00 is followed by the
    // record.
    EXPECT_EQ(bytes, std::string("\x01\x00", 2) + Le32(20) + twenty);
}

TEST(Checksum, CRC32BZIP2)
{
    ChecksumReceiver crc;
    // The checksum reads as 0 before the first Start and again straight after each Start.
    EXPECT_EQ(crc.Checksum(), 0u);
    crc.Start();
    crc.Receive(ConstData("1234"));
    crc.Receive(ConstData("56789"));
    crc.ReceiveEnd();
    // The input was split after four bytes, so the register has to carry over between Receive
    // calls.
    EXPECT_EQ(crc.Checksum(), 0xFC891918u);
    crc.Start();
    EXPECT_EQ(crc.Checksum(), 0u);
    EXPECT_EQ(ChecksumReceiver::Table()[1], 0x04C11DB7u);
    EXPECT_EQ(ChecksumReceiver::Table()[0], 0u);
}

TEST(Checksum, EightBytesAtATimeAgreesWithTheTableAtEveryLengthAndSplit)
{
    std::string bytes;
    // A fixed pattern of 61 bytes, long enough for seven groups of eight and five bytes over, so
    // whole groups and leftovers both occur.
    for (int i = 0; i < 61; ++i) bytes.push_back(static_cast<char>(i * 37 + 11));
    for (size_t length = 0; length <= bytes.size(); ++length) {
        uint32_t reg = 0xFFFFFFFFu;
        // The reference result, one byte at a time from the top of the register. The first byte is
        // 11 (0x0B), so the first table index is 0xFF ^ 0x0B = 0xF4.
        for (size_t i = 0; i < length; ++i)
            reg = (reg << 8) ^ ChecksumReceiver::Table()[((reg >> 24) ^ static_cast<unsigned char>(bytes[i])) & 0xFFu];
        // The first piece is empty at split 0, and the second is empty when the split equals the
        // length.
        for (size_t split = 0; split <= length; split += 3) {
            ChecksumReceiver crc;
            crc.Start();
            crc.Receive(ConstData(bytes.data(), split));
            crc.Receive(ConstData(bytes.data() + split, length - split));
            EXPECT_EQ(crc.Checksum(), ~reg) << length << " " << split;
        }
    }
}

class HashFileTest : public HashValueTest {
protected:
    void SetUp() override
    {
        m_path = m_directory.Path() + "/file";
        // The temporary stream is closed at the end of the statement, so the bytes are in the file
        // before a test reads it.
        std::ofstream(m_path) << "xxabcxx";
    }
    FileLocation File() const { return FileLocation(m_path.c_str()); }
    TemporaryDirectory m_directory;
    std::string m_path;
};

TEST_F(HashFileTest, FilesAndRanges)
{
    // The last argument is an end offset, not a length: bytes 2 up to but not including 5 of
    // "xxabcxx" are "abc", while five bytes from offset 2 would be "abcxx".
    EXPECT_EQ(HashFile(File(), EVPDigests::SHA1(), 2, 5).AsHexString(), kAbcVectors[1].abc);
    std::ofstream(m_path) << "abc";
    EXPECT_EQ(HashFile(File(), EVPDigests::SHA256(), 0).AsHexString(), kAbcVectors[3].abc);
    HashSet hashes;
    HashFile(File(), HashAlgorithmSet(kNID_md5, kNID_sha512), hashes);
    EXPECT_EQ(hashes.Get(kNID_md5)->Value().AsHexString(), kAbcVectors[0].abc);
    EXPECT_EQ(hashes.Get(kNID_sha512)->Value().AsHexString(), kAbcVectors[5].abc);
    EXPECT_ANY_THROW(HashFile(FileLocation((m_directory.Path() + "/missing").c_str()), EVPDigests::SHA1(), 0));
}

TEST_F(HashFileTest, MappedValues)
{
    std::ofstream(m_path) << "abc";
    const OpenSSLHashValue sha1 = MakeOpenSSLHashValueFromHex(ConstData(kAbcVectors[1].abc, kAbcVectors[1].abc + 40), kNID_sha1);
    const OpenSSLHashValue sha256 = HashFile(File(), EVPDigests::SHA256(), 0);

    const MappedOpenSSLHashValue both(File(), NullOr<OpenSSLHashValue>());
    EXPECT_EQ(both.GetSHA1(), sha1);
    EXPECT_EQ(both.GetSHA256(), sha256);
    EXPECT_TRUE(both.Contains(sha1));
    // Only the algorithm of the argument is used to choose the digest; the argument here holds no
    // bytes.
    EXPECT_EQ(both.GetHash(OpenSSLHashValue(kNID_sha256)), sha256);
    EXPECT_THROW(both.GetHash(OpenSSLHashValue(kNID_md5)), NoSuchMappedHash);
    EXPECT_THROW(both.GetHash(OpenSSLHashValue()), OpenSSLNoAlgorithm);

    // A known SHA-1 is kept as given (not checked) and only the SHA-256 is computed.
    const OpenSSLHashValue madeUp(ConstData("not the file's digest"), kNID_sha1);
    const MappedOpenSSLHashValue fromSha1(File(), madeUp);
    EXPECT_EQ(fromSha1.GetSHA1(), madeUp);
    EXPECT_EQ(fromSha1.GetSHA256(), sha256);
    EXPECT_FALSE(fromSha1.Contains(sha1));

    // The path does not exist and yet construction succeeds: given a SHA-512 value, neither mapped
    // digest is computed, and asking for either one throws.
    const MappedOpenSSLHashValue fromSha512(FileLocation((m_directory.Path() + "/missing").c_str()),
                                            OpenSSLHashValue(ConstData("z"), kNID_sha512));
    EXPECT_THROW(fromSha512.GetSHA1(), NoSuchMappedHash);
    EXPECT_THROW(fromSha512.GetSHA256(), NoSuchMappedHash);
    EXPECT_FALSE(fromSha512.Contains(sha1));

    // Record form: SHA-256 (extended) then SHA-1 (short); absent digests leave the target's alone.
    std::string bytes;
    StringReceiver receiver(bytes);
    DataSerialize(receiver, both);
    // One flag byte before each record: 1 + 44 for SHA-256, then 1 + 24 for SHA-1, whose record is
    // 4 + 20.
    EXPECT_EQ(bytes.size(), 1 + 44 + 1 + 24u);
    ConstDataReader reader(Bytes(bytes));
    MappedOpenSSLHashValue read;
    DataSerialize(reader, read);
    EXPECT_EQ(read.GetSHA256(), sha256);
    EXPECT_EQ(read.GetSHA1(), sha1);
    // Two flags that both say absent. The digests from the earlier read must survive this one.
    std::string absent("\x01\x01", 2);
    ConstDataReader absentReader(Bytes(absent));
    DataSerialize(absentReader, read);
    EXPECT_EQ(read.GetSHA1(), sha1);
}

} // namespace
