/*
 * Checks the small header that says how a file's bytes were transformed, the AES-256-CBC cipher
 * behind its encrypted form, and the coders that apply and undo a transform on a stream. The
 * header tests feed handmade bytes to the reader and write the result back. The cipher tests cover
 * block sizes, wrong keys and agreement with the openssl command. The last test joins the parts by
 * sending data through an encoder and then a decoder that were given the same transform.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/StartReceiveAndEnd.h"
#include "core/StringReceiver.h"
#include "core/VectorAppender.h"
#include "crypto/AutoBIO.h"
#include "crypto/CryptoFunctions.h"
#include "SecretsTestSupport.h"
#include "trust/STDFileCoders.h"
#include "trust/STDFileTransform.h"
#include "trust/SymmetricCipher.h"

namespace {

// The filler counts up from 0x10, so neighbouring bytes differ and an IV or key cut at the wrong
// offset shows up as a mismatch.
std::string Form(std::initializer_list<int> head, size_t extra)
{
    std::string bytes;
    for (int b : head) bytes += static_cast<char>(b);
    for (size_t i = 0; i < extra; ++i) bytes += static_cast<char>(0x10 + i);
    return bytes;
}

ConstData Bytes(const std::string& bytes) { return ConstData(bytes.data(), bytes.size()); }

std::vector<unsigned char> Vector(const std::string& bytes) { return std::vector<unsigned char>(bytes.begin(), bytes.end()); }

}  // namespace

TEST(STDFileTransform, ReadsEachFormOrFailsWithItsText)
{
    struct Case {
        std::string bytes;
        std::string error;  // empty: read succeeds
        STDFileTransform::TransformType type;
        unsigned consumed;
    };
    // The header starts with a zero byte and a type byte. The encrypted form adds 16 bytes of IV
    // and 32 of key, 2 + 16 + 32 = 50 in total, so 47 extra bytes are one too few. With 58 extra
    // bytes the last 10 stay unread. Empty input already fails the version check, before the type
    // is looked at.
    const Case cases[] = {
        {Form({0, 0}, 0), "", STDFileTransform::cPlain, 2},
        {Form({0, 1}, 3), "", STDFileTransform::cCompressed, 2},
        {"", "Invalid agent-transform (incompatible version)", {}, 0},
        {Form({1, 0}, 0), "Invalid agent-transform (incompatible version)", {}, 0},
        {Form({0}, 0), "Invalid agent-transform (type is missing)", {}, 0},
        {Form({0, 3}, 48), "Invalid agent-transform (unknown type)", {}, 0},
        {Form({0, 2}, 47), "Invalid agent-transform (encryption key size is too short)", {}, 0},
        {Form({0, 2}, 48), "", STDFileTransform::cEncrypted, 50},
        {Form({0, 2}, 58), "", STDFileTransform::cEncrypted, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        ConstBuffer buffer(Bytes(c.bytes));
        if (!c.error.empty()) {
            try {
                ReadSTDFileTransform(buffer);
                ADD_FAILURE() << "no error";
            } catch (const InvalidSTDFileTransform& e) {
                EXPECT_EQ(secretstest::Str(e.uwhat()), c.error);
            }
            // A failed read leaves no transform to compare, so the checks below apply to
            // successful cases only.
            continue;
        }
        const STDFileTransform transform = ReadSTDFileTransform(buffer);
        EXPECT_EQ(transform.Type(), c.type);
        // The reader advances the buffer past the header only, leaving the payload for the next
        // stage. For {0, 1} with 3 more bytes, 5 - 3 = 2 are consumed.
        EXPECT_EQ(c.bytes.size() - buffer.Left(), c.consumed);
        if (c.type == STDFileTransform::cEncrypted) {
            // The IV occupies offsets 2 to 17 and the key 18 to 49. Swapping the two would be
            // caught here, even if writing made the same mistake.
            EXPECT_EQ(transform.IV(), Vector(c.bytes.substr(2, 16)));
            EXPECT_EQ(transform.Key(), Vector(c.bytes.substr(18, 32)));
            EXPECT_EQ(WriteSTDFileTransform(transform), c.bytes.substr(0, 50));
        } else {
            EXPECT_EQ(WriteSTDFileTransform(transform), c.bytes.substr(0, 2));
        }
    }
}

TEST(STDFileTransform, EncryptedNeedsFullLengthKeyAndIV)
{
    const std::string iv(16, 'i'), key(32, 'k');
    EXPECT_NO_THROW(STDFileTransform::Encrypted(Bytes(iv), Bytes(key)));
    // Lengths must match exactly: an IV of 15 bytes is refused, and so is a key of 33, with no
    // padding or truncation.
    EXPECT_THROW(STDFileTransform::Encrypted(Bytes(iv.substr(1)), Bytes(key)), InvalidSTDFileTransform);
    EXPECT_THROW(STDFileTransform::Encrypted(Bytes(iv), Bytes(key + "k")), InvalidSTDFileTransform);
}

class SymmetricCipherTest : public ::testing::Test {
protected:
    void SetUp() override { secretstest::ProcessRoot(); }
    const EVP_CIPHER* AES() const { return KIV_CRYPTO(EVP_aes_256_cbc)(); }
};

TEST_F(SymmetricCipherTest, SizesRoundTripAndWrongKey)
{
    const SymmetricKeyAndIV keys(AES());
    EXPECT_EQ(keys.key.size(), 32u);
    EXPECT_EQ(keys.iv.size(), 16u);
    // Padding is added even when the data already fills its blocks: empty input becomes one block
    // of 16 bytes, and 16 bytes become 32.
    EXPECT_EQ(Encrypt(ConstData(), keys).size(), 16u);
    EXPECT_EQ(Encrypt(Bytes(std::string(16, 'x')), keys).size(), 32u);

    const std::string plain = "a secret of some length, more than one block";
    const std::vector<unsigned char> cipher = Encrypt(Bytes(plain), keys);
    const std::vector<unsigned char> back = Decrypt(ConstData(cipher.data(), cipher.size()), keys);
    EXPECT_EQ(std::string(back.begin(), back.end()), plain);

    // A wrong key fails in the padding check, or (rarely) yields other bytes.
    const SymmetricKeyAndIV other(AES(), std::vector<unsigned char>(32, 7), keys.iv);
    // Both outcomes pass, because a wrong key can by chance leave valid padding. An exception of
    // another type still fails the test.
    try {
        const std::vector<unsigned char> garbled = Decrypt(ConstData(cipher.data(), cipher.size()), other);
        EXPECT_NE(std::string(garbled.begin(), garbled.end()), plain);
    } catch (const FlushBIOFailed&) {
    }
}

TEST_F(SymmetricCipherTest, RefusesKeyOrIVOfAnotherLength)
{
    // Construction accepts wrong lengths; the check comes when the pair is used. Each pair has one
    // wrong part, a key of 16 bytes instead of 32 or an IV of 8 instead of 16.
    const SymmetricKeyAndIV shortKey(AES(), std::vector<unsigned char>(16, 1), std::vector<unsigned char>(16, 2));
    const SymmetricKeyAndIV shortIV(AES(), std::vector<unsigned char>(32, 1), std::vector<unsigned char>(8, 2));
    EXPECT_THROW(Encrypt(Bytes("x"), shortKey), InvalidSymmetricKeyOrIV);
    // One byte is no valid ciphertext either, so the expected exception also shows that the
    // lengths are checked before any data is decrypted.
    EXPECT_THROW(Decrypt(Bytes("x"), shortIV), InvalidSymmetricKeyOrIV);
}

TEST_F(SymmetricCipherTest, MatchesTheOpenSSLCommand)
{
    const std::string key(32, '\x11'), iv(16, '\x22');
    const SymmetricKeyAndIV keys(AES(), Vector(key), Vector(iv));
    const std::vector<unsigned char> cipher = Encrypt(Bytes("interoperable"), keys);
    const std::string path = secretstest::ProcessRoot() + "/cipher.bin";
    secretstest::WriteFile(path, std::string(cipher.begin(), cipher.end()));
    int status = 0;
    // The command takes key and IV in hex, two digits a byte: 32 bytes of 0x11 are 64 times "1",
    // and 16 bytes of 0x22 are 32 times "2".
    const std::string plain = secretstest::Run("openssl enc -d -aes-256-cbc -K " + std::string(64, '1') + " -iv " +
                                                 std::string(32, '2') + " -in " + path,
                                             &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(plain, "interoperable");
}

namespace {

// Stands in for the compressed-file writer: marks the stream so the test sees it was used.
class MarkingWriter : public DataReceiver {
public:
    explicit MarkingWriter(DataReceiver& out) : m_out(out) {}
    using DataReceiver::Receive;
    void Start() override
    {
        // The sink is started before the mark is written, because starting it discards what it
        // held.
        m_out.Start();
        m_out.Receive(ConstData("Z:"));
    }
    void Receive(ConstData data) override { m_out.Receive(data); }
    void ReceiveEnd() override { m_out.ReceiveEnd(); }

private:
    DataReceiver& m_out;
};

std::unique_ptr<DataReceiver> MakeMarkingWriter(DataReceiver& out) { return std::make_unique<MarkingWriter>(out); }

std::string Through(DataReceiver& stage, const std::string& bytes)
{
    StartReceiveAndEnd(stage, Bytes(bytes));
    return bytes;
}

}  // namespace

TEST_F(SymmetricCipherTest, CodersApplyAndUndoEachTransform)
{
    const std::string plain(1000, 'p');
    const std::string iv(16, 'v'), key(32, 'k');
    const STDFileTransform encrypted = STDFileTransform::Encrypted(Bytes(iv), Bytes(key));

    std::string transformed, restored;
    StringReceiver transformedOut(transformed), restoredOut(restored);
    // The same encoder, decoder and strings serve several transforms in turn, which also checks
    // that nothing of an earlier run is left over.
    STDFileEncoder encoder;
    STDFileDecoder decoder;
    Through(encoder(transformedOut, encrypted), plain);
    // 1000 bytes fill 62 blocks of 16 and leave 8 over; padding completes the 63rd block, and 63 *
    // 16 = 1008.
    EXPECT_EQ(transformed.size(), 1008u);
    Through(decoder(restoredOut, encrypted), transformed);
    EXPECT_EQ(restored, plain);

    Through(encoder(transformedOut, STDFileTransform::Plain()), plain);
    EXPECT_EQ(transformed, plain);
    Through(decoder(restoredOut, STDFileTransform::Compressed()), plain);  // not in the compressed format: as is
    EXPECT_EQ(restored, plain);

    // Has to run before a writer maker is installed, as it expects that none is present.
    EXPECT_THROW(encoder(transformedOut, STDFileTransform::Compressed()), CompressedFileWriterMissing);
    // The maker is shared by the whole process, so the previous one is kept and put back after use
    // for the sake of other tests.
    const CompressedFileWriterMaker previous = SetCompressedFileWriterMaker(MakeMarkingWriter);
    Through(encoder(transformedOut, STDFileTransform::Compressed()), "abc");
    SetCompressedFileWriterMaker(previous);
    EXPECT_EQ(transformed, "Z:abc");
}
