// Streaming decryption of envelopes that the openssl command wrote in streaming form for the development
// PKI's relay and client certificates.

#include "crypto/PKCS7Decryptor.h"

#include "core/NoMoreData.h"
#include "crypto/ASN1Decode.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/EVPInitializer.h"
#include "crypto/OpenSSLHashReceiver.h"
#include "formats/FormatError.h"

#include "CryptoTestSupport.h"
#include "PKCS7TestFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

using namespace PKCS7Fixtures;

namespace {

// Reads a file at most `step` bytes at a time and counts what it handed out.
class CountingFileReader : public DataReader {
public:
    using DataReader::operator>>;
    // The size is found by seeking to the end and back. Finished compares against it, so the file
    // must be completely written before the reader is made.
    CountingFileReader(const std::string& path, unsigned step) : m_in(path, std::ios::binary), m_step(step)
    {
        m_in.seekg(0, std::ios::end);
        m_size = static_cast<uint64_t>(m_in.tellg());
        m_in.seekg(0);
    }
    void Reset() override {}
    bool Finished() const override { return consumed == m_size; }
    // Hands out the smallest of the free space, the step and what is left: with a step of 700, a
    // buffer of 4096 and 500 bytes remaining, it gives 500. At the end of the file the count is 0
    // and the buffer stays as it was.
    DataReader& operator>>(Buffer& out) override
    {
        const uint64_t count = std::min<uint64_t>({out.FreeSpace(), m_step, m_size - consumed});
        m_in.read(reinterpret_cast<char*>(out.position), static_cast<std::streamsize>(count));
        out.Advance(static_cast<unsigned>(count));
        consumed += count;
        return *this;
    }
    // Public so that tests can see how far the decryptor has read into its source at a given
    // moment.
    uint64_t consumed = 0;

private:
    std::ifstream m_in;
    unsigned m_step;
    uint64_t m_size = 0;
};

class PKCS7DecryptorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartOpenSSLForTests(); }

    // "smime -encrypt -stream -outform DER" of the content for the PKI's certificates, in order.
    std::string Encrypt(const std::string& content, const std::vector<std::string>& recipients,
                        const std::string& mode = "-stream")
    {
        // The counter is raised here and reused for the output name, so each call gets its own
        // pair of files and earlier envelopes stay readable.
        const std::string plain = directory.Path() + "/plain" + std::to_string(++m_files);
        const std::string out = directory.Path() + "/envelope" + std::to_string(m_files) + ".der";
        WriteBytes(plain, content);
        // The default mode writes indefinite lengths; an empty mode leaves the option out and
        // gives definite ones. The -binary option keeps the command from translating line ends, so
        // the decrypted bytes can be compared exactly.
        std::string arguments =
            "smime -encrypt " + mode + " -binary -outform DER -aes256 -in '" + plain + "' -out '" + out + "'";
        for (const std::string& name : recipients)
            arguments += " '" + DevPKIFile(name + ".cert.pem") + "'";
        EXPECT_TRUE(RunOpenSSL(arguments));
        return out;
    }

    // An empty key name gives credentials with a certificate but a null key, for a recipient that
    // matches and yet cannot decrypt.
    static EncryptionCredentials Credentials(const std::string& certificate, const std::string& key)
    {
        return EncryptionCredentials(LoadCertificate(certificate),
                                     key.empty() ? AutoEVP_PKEY() : LoadKey(key));
    }

    // Everything the decryptor yields, read into pieces of `piece` bytes.
    static std::string DecryptAll(const std::vector<EncryptionCredentials>& credentials, DataReader& source,
                                  unsigned piece = 1000)
    {
        PKCS7Decryptor decryptor;
        // The returned reader is used only while the decryptor, a local object, exists. For that
        // reason the text is collected in full here and the reader is not passed on.
        DataReader& plain = decryptor(credentials, source);
        std::string text;
        std::vector<unsigned char> storage(piece);
        while (!plain.Finished()) {
            // Each round writes to the same storage from its start, so the bytes must be appended
            // before the next round. Only the part up to position is taken, since a read may
            // deliver less than the buffer holds.
            Buffer buffer(storage.data(), storage.data() + piece);
            plain >> buffer;
            text.append(reinterpret_cast<const char*>(storage.data()), buffer.position - storage.data());
        }
        return text;
    }
    // Takes the envelope's bytes, not a path, so that altered envelopes can be tried. On success
    // the source must have been read to its last byte; when decryption throws, that check is not
    // reached.
    std::string DecryptAll(const std::vector<EncryptionCredentials>& credentials, const std::string& envelope)
    {
        const std::string path = directory.Path() + "/modified" + std::to_string(++m_files) + ".der";
        WriteBytes(path, envelope);
        CountingFileReader source(path, 4096);
        std::string text = DecryptAll(credentials, source);
        EXPECT_TRUE(source.Finished()) << "the trailer is read";
        return text;
    }

    TemporaryDirectory directory;
    int m_files = 0;
};

std::string Digest(const std::string& bytes)
{
    OpenSSLHashReceiver hash;
    hash(EVPDigests::SHA256());
    hash.Start();
    hash.Receive(ConstData(bytes.data(), bytes.size()));
    hash.ReceiveEnd();
    return hash.Value().AsHexString();
}

// The chunks of an envelope's encrypted content, and what comes before and after them.
struct EnvelopeParts {
    // Splits the envelope without decrypting it. The header reader shows where the content begins,
    // and each element with tag 04 then gives one chunk, stored without its tag and length. A
    // length of 82 03 E8 is read as two bytes, 3 * 256 + 232 = 1000, which makes the element's
    // header four bytes long. The first other tag ends the loop and starts the tail.
    explicit EnvelopeParts(const std::string& der)
    {
        ConstDataReader reader(ConstData(der.data(), der.size()));
        ReadEnvelopedDataHeader(reader);
        std::size_t at = der.size() - reader.Rest().Length();
        head = der.substr(0, at + 2); // up to A0 80
        at += 2;
        while (static_cast<unsigned char>(der[at]) == 0x04) {
            std::size_t length = static_cast<unsigned char>(der[at + 1]);
            std::size_t header = 2;
            if (length > 0x80) {
                const std::size_t count = length & 0x7F;
                length = 0;
                for (std::size_t i = 0; i < count; ++i)
                    length = length * 256 + static_cast<unsigned char>(der[at + 2 + i]);
                header += count;
            }
            chunks.push_back(der.substr(at + header, length));
            at += header + length;
        }
        tail = der.substr(at);
    }
    // Writes a new tag and length for each chunk, so changed chunks still form well-built
    // elements. Sizes below 128 take one length byte; larger ones take 82 and two bytes, enough
    // for 65535.
    std::string Join() const
    {
        std::string der = head;
        for (const std::string& chunk : chunks) {
            der += '\x04';
            const std::size_t n = chunk.size();
            if (n < 0x80)
                der += static_cast<char>(n);
            else
                der += std::string("\x82", 1) + static_cast<char>(n >> 8) + static_cast<char>(n & 0xFF);
            der += chunk;
        }
        return der + tail;
    }
    std::string CipherText() const
    {
        std::string text;
        for (const std::string& chunk : chunks)
            text += chunk;
        return text;
    }
    // Cuts the cipher text into chunks of 1000 bytes and a shorter last one.
    void SetCipherText(const std::string& text)
    {
        chunks.clear();
        // substr stops at the end of the text, so the last chunk needs no special case: 3008 bytes
        // give 1000, 1000, 1000 and 8.
        for (std::size_t at = 0; at < text.size(); at += 1000)
            chunks.push_back(text.substr(at, 1000));
    }
    std::string head;
    std::vector<std::string> chunks;
    std::string tail;
};

TEST_F(PKCS7DecryptorTest, FiveMebibytesStreamInSmallPiecesWithBoundedLead)
{
    std::string content(5 * 1024 * 1024, '\0');
    // A fixed seed gives the same varied content on each run, so a wrong or misplaced piece
    // changes the digest and a failure can be repeated.
    uint32_t state = 12345;
    for (char& byte : content) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    const std::string envelope = Encrypt(content, {"relay"});
    // Input steps of 700 bytes and output pieces of 97 are both no multiple of the 16-byte cipher
    // block, so blocks regularly straddle the borders.
    CountingFileReader source(envelope, 700);

    PKCS7Decryptor decryptor;
    DataReader& plain = decryptor({Credentials("relay", "relay")}, source);
    // Setting up the decryptor has already read the header. Its size is taken here so that the
    // lead counts content only.
    const uint64_t header = source.consumed;
    EXPECT_LT(header, 1024u) << "the header is read element by element";

    OpenSSLHashReceiver hash;
    hash(EVPDigests::SHA256());
    hash.Start();
    uint64_t delivered = 0;
    uint64_t largestLead = 0;
    unsigned char storage[97];
    while (!plain.Finished()) {
        Buffer buffer(storage, storage + sizeof storage);
        plain >> buffer;
        const unsigned count = static_cast<unsigned>(buffer.position - storage);
        hash.Receive(ConstData(storage, count));
        delivered += count;
        // The lead is what has been read after the header but not yet delivered as plain text,
        // including the chunk headers passed so far.
        largestLead = std::max(largestLead, source.consumed - header - delivered);
    }
    hash.ReceiveEnd();
    EXPECT_EQ(delivered, content.size());
    EXPECT_EQ(hash.Value().AsHexString(), Digest(content));
    EXPECT_TRUE(source.Finished()) << "the trailer is consumed";
    // Cipher text is read only as plain text is asked for: the lead stays within the cipher's buffer, a
    // chunk header and a block, never growing with the size of the content.
    EXPECT_LE(largestLead, 16u * 1024u) << largestLead;
}

TEST_F(PKCS7DecryptorTest, DefiniteLengthEnvelopeIsRefusedAtItsFirstPair)
{
    const std::string envelope = Encrypt("some content", {"relay"}, "");
    CountingFileReader source(envelope, 4096);
    PKCS7Decryptor decryptor;
    EXPECT_THROW(decryptor({Credentials("relay", "relay")}, source), FormatError);
    // The source would have given up to 4096 bytes at once, so a count of 2 shows that the
    // decryptor asked for the first tag and length alone.
    EXPECT_EQ(source.consumed, 2u);

    const std::string garbage = std::string("\x30\x80\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x01", 13);
    ConstDataReader notEnveloped(ConstData(garbage.data(), garbage.size()));
    EXPECT_THROW(ReadEnvelopedDataHeader(notEnveloped), FormatError) << "pkcs7-data is not enveloped data";
    const std::string indefiniteOID = "\x30\x80\x06\x80";
    ConstDataReader badElement(ConstData(indefiniteOID.data(), indefiniteOID.size()));
    // An element that cannot be decoded at all throws a different type from one that is readable
    // but of the wrong kind.
    EXPECT_THROW(ReadEnvelopedDataHeader(badElement), ASN1Decode_Failed);
}

TEST_F(PKCS7DecryptorTest, FirstListedRecipientWins)
{
    const std::string content = "for two recipients";
    const std::string envelope = Encrypt(content, {"client", "relay"});
    const std::string der = ReadText(envelope);
    // The SET is in DER order, whatever the order of the command line.
    std::string first = "client";
    std::string second = "relay";
    {
        ConstDataReader reader(ConstData(der.data(), der.size()));
        AutoPKCS7 header = ReadEnvelopedDataHeader(reader);
        PKCS7_ENVELOPE* part = GetEnveloped(header);
        // The loader offers only the untyped stack call, hence the casts. The entry belongs to the
        // header object and is not used outside this block.
        PKCS7_RECIP_INFO* listedFirst = static_cast<PKCS7_RECIP_INFO*>(
            KIV_CRYPTO(sk_value)(reinterpret_cast<OPENSSL_STACK*>(part->recipientinfo), 0));
        if (!RecipientMatchesCertificate(listedFirst, LoadCertificate(first)))
            std::swap(first, second);
        EXPECT_TRUE(RecipientMatchesCertificate(listedFirst, LoadCertificate(first)));
        EXPECT_FALSE(RecipientMatchesCertificate(listedFirst, LoadCertificate(second)))
            << "the same issuer with another serial number";
    }
    // The credentials of the later recipient come first, but the recipient listed first wins: its (missing)
    // key is used, and decryption cannot be set up.
    std::vector<EncryptionCredentials> firstKeyless{Credentials(second, second), Credentials(first, "")};
    EXPECT_THROW(DecryptAll(firstKeyless, der), PKCS7DataDecodeFailed);
    // The reverse case: the later recipient has no key, but that does not matter because the one
    // listed first is chosen and has its own.
    std::vector<EncryptionCredentials> secondKeyless{Credentials(second, ""), Credentials(first, first)};
    EXPECT_EQ(DecryptAll(secondKeyless, der), content);
    EXPECT_EQ(DecryptAll({Credentials(second, second)}, der), content) << "the later recipient alone";
    EXPECT_THROW(DecryptAll({Credentials(first, second)}, der), PKCS7DataDecodeFailed)
        << "a key that is not the certificate's";

    CountingFileReader source(envelope, 4096);
    PKCS7Decryptor decryptor;
    // With no matching certificate the refusal comes during set-up, from the header alone.
    EXPECT_THROW(decryptor({Credentials("owner", "owner")}, source), NoMatchingRecipient);
    EXPECT_LT(source.consumed, der.size() - 16) << "no content read";
}

// With block padding even empty content is encrypted as one full block. The decryptor has to
// decrypt that block and read the trailer before it can report the end, and a further read must
// then add nothing and not fail.
TEST_F(PKCS7DecryptorTest, EmptyContent)
{
    const std::string envelope = Encrypt("", {"relay"});
    CountingFileReader source(envelope, 4096);
    PKCS7Decryptor decryptor;
    DataReader& plain = decryptor({Credentials("relay", "relay")}, source);
    EXPECT_TRUE(plain.Finished());
    EXPECT_TRUE(source.Finished()) << "the trailer is consumed once";
    unsigned char storage[16];
    Buffer buffer(storage, storage + sizeof storage);
    plain >> buffer;
    EXPECT_EQ(buffer.position, storage);
    EXPECT_TRUE(plain.Finished());
}

TEST_F(PKCS7DecryptorTest, DamagedOrTruncatedEndIsAnErrorNeverAShortSuccess)
{
    // 'A' bytes: a block of them is never valid padding, so a dropped last block cannot pass as the end.
    const std::string content(3000, 'A');
    const std::string der = ReadText(Encrypt(content, {"relay"}));
    const std::vector<EncryptionCredentials> relay{Credentials("relay", "relay")};
    ASSERT_EQ(DecryptAll(relay, der), content);
    EnvelopeParts parts(der);
    // Splitting and joining must reproduce the envelope byte for byte. Otherwise the failures
    // below could come from the rebuilding instead of the damage.
    ASSERT_EQ(parts.Join(), der);
    const std::string cipherText = parts.CipherText();
    parts.SetCipherText(cipherText);
    ASSERT_EQ(DecryptAll(relay, parts.Join()), content) << "other chunk sizes read the same";

    // 3000 bytes of content are padded with 8 to 3008, or 188 blocks. Without the last 5 bytes,
    // 3003 remain, and the final block is incomplete.
    parts.SetCipherText(cipherText.substr(0, cipherText.size() - 5));
    EXPECT_THROW(DecryptAll(relay, parts.Join()), CipherFinalFailed) << "a partial last block";
    // 2992 bytes are still whole blocks, so only the padding check can notice the loss: the last
    // byte is now 'A', 65, and padding values go up to 16.
    parts.SetCipherText(cipherText.substr(0, cipherText.size() - 16));
    EXPECT_THROW(DecryptAll(relay, parts.Join()), CipherFinalFailed) << "the last block lost";
    // The last byte of the block before the last turns the padding byte into one no padding has.
    std::string damaged = cipherText;
    // In CBC mode the previous cipher block is combined by XOR with the decrypted one. Position
    // 2991 is the last byte of that previous block, so the padding byte 8 becomes 8 ^ 0xF0 = 248,
    // which is no valid padding.
    damaged[damaged.size() - 17] = static_cast<char>(damaged[damaged.size() - 17] ^ 0xF0);
    parts.SetCipherText(damaged);
    EXPECT_THROW(DecryptAll(relay, parts.Join()), CipherFinalFailed) << "a damaged last block";

    // Input that ends early is the source's end of data.
    EXPECT_THROW(DecryptAll(relay, der.substr(0, der.size() - 40)), NoMoreData);
    // All cipher text is present here and only the end of the trailer is cut off, which still has
    // to be an error.
    EXPECT_THROW(DecryptAll(relay, der.substr(0, der.size() - 3)), NoMoreData);

    std::string badTrailer = der;
    // The trailer's closing bytes are checked for their values, not just skipped.
    badTrailer.back() = '\x01';
    EXPECT_THROW(DecryptAll(relay, badTrailer), FormatError);
    EnvelopeParts badChunkTag(der);
    // The first byte of the tail stands where either another chunk or the end of the chunks is
    // expected; 05 is neither.
    badChunkTag.tail[0] = '\x05';
    EXPECT_THROW(DecryptAll(relay, badChunkTag.Join()), FormatError);
    EnvelopeParts emptyChunk(der);
    // One empty chunk goes after the first and one after the last, so both a pause in the middle
    // and one before the end mark are covered.
    emptyChunk.chunks.insert(emptyChunk.chunks.begin() + 1, std::string());
    emptyChunk.chunks.push_back(std::string());
    EXPECT_EQ(DecryptAll(relay, emptyChunk.Join()), content) << "empty chunks are read past, not taken as the end";
}

TEST_F(PKCS7DecryptorTest, AllRecipientsFromTheHeaderAlone)
{
    const std::string der = ReadText(Encrypt(std::string(5000, 'x'), {"client", "relay"}));
    ConstDataReader reader(ConstData(der.data(), der.size()));
    ReadEnvelopedDataHeader(reader);
    // Cut where the header reader stopped, so the answer has to come from the recipient list
    // without any encrypted content.
    const ConstData beginning(der.data(), der.size() - reader.Rest().Length());
    AutoX509Stack both = CreateX509Stack();
    PushX509(both, LoadCertificate("relay"));
    PushX509(both, LoadCertificate("client"));
    EXPECT_TRUE(EncryptedTextHasAllRecipients(both, beginning));
    // A single certificate without a matching recipient is enough to make the answer false,
    // although the other two match.
    PushX509(both, LoadCertificate("owner"));
    EXPECT_FALSE(EncryptedTextHasAllRecipients(both, beginning));

    AutoX509Stack none = CreateX509Stack();
    const std::string garbage = "not an envelope";
    // With no certificates to look for, the answer is true even for text that is not an envelope.
    // A null stack counts as an empty one, so true does not prove that the text is encrypted.
    EXPECT_TRUE(EncryptedTextHasAllRecipients(none, ConstData(garbage.data(), garbage.size())));
    EXPECT_TRUE(EncryptedTextHasAllRecipients(nullptr, ConstData()));
}

} // namespace
