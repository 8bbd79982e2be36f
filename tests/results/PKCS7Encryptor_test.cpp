// The streamed envelope against the openssl command: what we write it decrypts, what it writes we read.

#include "results/ASN1IndefiniteStringEncoder.h"
#include "results/EncryptedFileWriter.h"
#include "results/PKCS7Encryptor.h"

#include "core/NoMoreData.h"
#include "core/StringReceiver.h"
#include "crypto/ASN1Decode.h"
#include "crypto/ASN1IndefiniteStringDecoder.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/X509Stack.h"
#include "formats/FormatError.h"

#include <cstdlib>

#include "ResultsTestSupport.h"

using namespace resultstest;

namespace {

// Counts the Start and ReceiveEnd calls that reach the output.
class CountingReceiver : public StringReceiver {
public:
    explicit CountingReceiver(std::string& target) : StringReceiver(target) {}
    using DataReceiver::Receive;
    void Start() override
    {
        ++starts;
        StringReceiver::Start();
    }
    // Counts only and does not pass the call on; the collected text is read straight from the
    // target string.
    void ReceiveEnd() override { ++ends; }
    // Both counts must end at 1: however many nested parts the envelope has, the output sees one
    // stream with one start and one end.
    int starts = 0;
    int ends = 0;
};

std::string Hex(const std::string& bytes)
{
    // Upper case here, so the expected strings in the tests below must be upper case too.
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char byte : bytes) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 15]);
    }
    return out;
}

// The chunks of the encrypted content: their lengths, and what follows the last one.
struct Chunks {
    // The lengths as the chunk headers announce them, in stream order.
    std::vector<unsigned> lengths;
    // The tag and length bytes of all chunks joined together, without their contents, so a test
    // can compare the exact encoding.
    std::string headers;
    std::string rest;
};

class PKCS7EncryptorTest : public ResultsTest {
protected:
    static void SetUpTestSuite() { StartOpenSSL(); }

    // The envelope of the plain text for the PKI's certificates, written in pieces of `piece` bytes.
    std::string Envelope(const std::string& plain, const std::vector<std::string>& recipients, size_t piece = 4096)
    {
        AutoX509Stack stack = CreateX509Stack();
        for (const std::string& name : recipients)
            PushX509(stack, DevCertificate(name).Get());
        std::string out;
        CountingReceiver receiver(out);
        PKCS7Encryptor encryptor;
        // The returned receiver is the input side. The output receiver, the recipient stack and
        // the encryptor all stay in scope until the last call on it.
        DataReceiver& in = encryptor(receiver, stack.Get(), KIV_CRYPTO(EVP_aes_256_cbc)());
        in.Start();
        // For an empty plain text the loop does not run, and ReceiveEnd directly follows Start.
        // Otherwise the last piece may be short: 1008 bytes in pieces of 1000 arrive as 1000 and
        // 8.
        for (size_t at = 0; at < plain.size(); at += piece)
            in.Receive(ConstData(plain.data() + at, std::min(piece, plain.size() - at)));
        // Must come before the output is used: the padding block can only be made once the end of
        // the plain text is known.
        in.ReceiveEnd();
        EXPECT_EQ(receiver.starts, 1);
        EXPECT_EQ(receiver.ends, 1);
        return out;
    }

    // "openssl smime -decrypt" of the envelope with the PKI's key; on failure, what went wrong is in
    // openSSLSaid (the written envelope's size, the command's status and its error output).
    bool OpenSSLDecrypts(const std::string& envelope, const std::string& name, std::string& plain)
    {
        WriteFile(Path("envelope.der"), envelope);
        // The command's error output goes to a file so that a failed expectation can show it.
        const int status = std::system(("openssl smime -decrypt -binary -inform DER -in '" + Path("envelope.der") +
                                        "' -recip '" + DevPKIFile(name + ".cert.pem") + "' -inkey '" +
                                        DevPKIFile(name + ".key.pem") + "' -out '" + Path("plain.out") +
                                        "' >/dev/null 2>'" + Path("openssl.err") + "'")
                                           .c_str());
        plain = ReadFile(Path("plain.out"));
        // Gives the size in memory and the size read back from disk, so a short write can be told
        // from a bad envelope.
        openSSLSaid = "envelope of " + std::to_string(envelope.size()) + " bytes, " +
                      std::to_string(ReadFile(Path("envelope.der")).size()) + " written; status " +
                      std::to_string(status) + "; " + ReadFile(Path("openssl.err"));
        return status == 0;
    }
    std::string openSSLSaid;

    // Reads the envelope's header the way the decryptor does and splits the encrypted content into chunks.
    static Chunks ChunksOf(const std::string& envelope)
    {
        ConstDataReader in(ConstData(envelope.data(), envelope.size()));
        // Needed for its effect on the reader as well: it moves past everything before the
        // encrypted content, so the rest taken below starts at A0 80.
        AutoPKCS7 header = ReadEnvelopedDataHeader(in);
        Chunks chunks;
        std::string rest(in.Rest().Chars(), in.Rest().Length());
        size_t at = 2; // A0 80
        EXPECT_EQ(rest.substr(0, 2), "\xA0\x80");
        // Stops at the first byte that is not an OCTET STRING tag, normally the first zero of the
        // end markers.
        while (at < rest.size() && static_cast<unsigned char>(rest[at]) == 0x04) {
            const unsigned char first = static_cast<unsigned char>(rest[at + 1]);
            unsigned length = first;
            size_t headerSize = 2;
            // Long form: the low seven bits count the length bytes. For 04 82 04 00 that is two
            // bytes, a length of 0x0400 = 1024 and a header of 4 bytes.
            if (first & 0x80) {
                length = 0;
                for (unsigned i = 0; i < (first & 0x7Fu); ++i)
                    length = (length << 8) | static_cast<unsigned char>(rest[at + 2 + i]);
                headerSize += first & 0x7Fu;
            }
            chunks.headers += rest.substr(at, headerSize);
            chunks.lengths.push_back(length);
            at += headerSize + length;
        }
        // If a chunk announces more than the envelope holds, the offset is past the end and substr
        // throws, which fails the test.
        chunks.rest = rest.substr(at);
        return chunks;
    }
};

} // namespace

TEST_F(PKCS7EncryptorTest, OpenSSLDecryptsEnvelopesOfEverySize)
{
    struct Case {
        size_t size;
        // Left empty, the exact list is not compared and only the general rules further down
        // apply.
        std::vector<unsigned> chunks;
    };
    // Padding adds 1 to 16 bytes, never none. So 1008 bytes become 1024 and fill one chunk, while
    // 1024 become 1040 and need a second chunk of 16.
    const std::vector<Case> cases = {
        {0, {16}},             // the padding block alone
        {1, {16}},
        {1008, {1024}},        // exactly one full chunk
        {1024, {1024, 16}},    // a full chunk and the padding block
        {5u << 20, {}},        // 5 MiB: many full chunks
    };
    for (const Case& c : cases) {
        std::string plain(c.size, '\0');
        // 131 is odd, so any 256 neighbouring bytes are all different; the sequence starts 07 8A
        // 0D.
        for (size_t i = 0; i < plain.size(); ++i)
            plain[i] = static_cast<char>((i * 131 + 7) & 0xFF);
        // Pieces of 1000 bytes line up neither with the 16-byte cipher blocks nor with the
        // 1024-byte chunks.
        const std::string envelope = Envelope(plain, {"relay"}, 1000);
        std::string decrypted;
        EXPECT_TRUE(OpenSSLDecrypts(envelope, "relay", decrypted)) << c.size << ": " << openSSLSaid;
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
        EXPECT_TRUE(decrypted == plain) << c.size;

        const Chunks chunks = ChunksOf(envelope);
        if (!c.chunks.empty()) {
            EXPECT_EQ(chunks.lengths, c.chunks) << c.size;
        }
        // Rounds up to the next block and adds a whole one when the size already fits: 0 gives 16,
        // 1 gives 16, 1024 gives 1040.
        const size_t cipherSize = (c.size / 16 + 1) * 16;
        size_t total = 0;
        for (size_t i = 0; i < chunks.lengths.size(); ++i) {
            total += chunks.lengths[i];
            // Only the last chunk may be shorter. The 5 MiB case has 5120 full chunks and then one
            // of 16 bytes.
            if (i + 1 < chunks.lengths.size()) {
                EXPECT_EQ(chunks.lengths[i], 1024u);
            }
            EXPECT_NE(chunks.lengths[i], 0u);
        }
        EXPECT_EQ(total, cipherSize) << c.size;
        // Five end markers of two zero bytes, one for each open indefinite length: the encrypted
        // content, its EncryptedContentInfo, EnvelopedData, the [0] around it and ContentInfo.
        EXPECT_EQ(chunks.rest, std::string(10, '\0')) << c.size;
    }
}

TEST_F(PKCS7EncryptorTest, LayoutAroundTheLibrarysDerParts)
{
    const std::string envelope = Envelope("report", {"relay"});
    // ContentInfo, envelopedData, [0], EnvelopedData, version 0, then the SET of recipient infos.
    EXPECT_EQ(Hex(envelope.substr(0, 20)), "3080" "06092A864886F70D010703" "A080" "3080" "020100");
    // The parts compared above take 2 + 11 + 2 + 2 + 3 = 20 bytes, so the SET tag is at index 20.
    EXPECT_EQ(static_cast<unsigned char>(envelope[20]), 0x31);

    const Chunks full = ChunksOf(Envelope(std::string(1008, 'f'), {"relay"}));
    EXPECT_EQ(Hex(full.headers), "04820400");
    // 1030 bytes are padded to 1040: a full chunk with a two-byte length, then 16 bytes with a
    // short header.
    const Chunks two = ChunksOf(Envelope(std::string(1030, 'f'), {"relay"}));
    EXPECT_EQ(Hex(two.headers), "04820400" "0410");

    // The encrypted content's type and AES-256-CBC with its 16-byte IV stand right before A0 80.
    const size_t contentStart = envelope.size() - ChunksOf(envelope).rest.size() - 2 - 16 - 2;
    // 13 bytes are the SEQUENCE header and the content type; 31 are the algorithm with its IV.
    // Only the first 15 of those 31 are compared, which leaves out the 16 bytes of the IV itself.
    EXPECT_EQ(Hex(envelope.substr(contentStart - 13 - 31, 13 + 15)),
              "3080" "06092A864886F70D010701" "301D060960864801650304012A0410");
}

TEST_F(PKCS7EncryptorTest, RecipientsKeepTheirStackOrderAndBothCanDecrypt)
{
    const std::string plain = "for two";
    // Both orders are tried because an encoder that sorted the SET would still pass one of them.
    for (const std::vector<std::string>& order :
         {std::vector<std::string>{"relay", "client"}, std::vector<std::string>{"client", "relay"}}) {
        const std::string envelope = Envelope(plain, order);
        ConstDataReader in(ConstData(envelope.data(), envelope.size()));
        AutoPKCS7 header = ReadEnvelopedDataHeader(in);
        // Points into the parsed header, which must stay alive while the recipients are read.
        PKCS7_ENVELOPE* enveloped = header.Get()->d.enveloped;
        // ASSERT, because the loop below reads entries 0 and 1. The generic stack functions take
        // the untyped stack, hence the casts.
        ASSERT_EQ(KIV_CRYPTO(sk_num)(reinterpret_cast<OPENSSL_STACK*>(enveloped->recipientinfo)), 2);
        for (int i = 0; i < 2; ++i) {
            auto* recipient = static_cast<PKCS7_RECIP_INFO*>(
                KIV_CRYPTO(sk_value)(reinterpret_cast<OPENSSL_STACK*>(enveloped->recipientinfo), i));
            EXPECT_TRUE(RecipientMatchesCertificate(recipient, DevCertificate(order[i]).Get())) << order[i];
        }
        for (const std::string& name : order) {
            std::string decrypted;
            EXPECT_TRUE(OpenSSLDecrypts(envelope, name, decrypted)) << name << ": " << openSSLSaid;
            EXPECT_EQ(decrypted, plain);
        }
    }
}

TEST_F(PKCS7EncryptorTest, ChunkBoundariesDependOnlyOnTheByteCount)
{
    // 3000 bytes are padded to 3008, which is 1024 + 1024 + 960.
    const std::string plain(3000, 'p');
    // Single bytes, a size just off the cipher block, exactly one chunk, and more than the whole
    // text in one call.
    for (size_t piece : {size_t(1), size_t(17), size_t(1024), size_t(5000)})
        EXPECT_EQ(ChunksOf(Envelope(plain, {"relay"}, piece)).lengths, (std::vector<unsigned>{1024, 1024, 960}))
            << piece;
}

TEST_F(PKCS7EncryptorTest, EncryptedDocumentsRoundTripAndOpenSSLEnvelopesAreRead)
{
    const std::vector<EncryptionCredentials> relay = {EncryptionCredentials(DevCertificate("relay"), DevKey("relay"))};
    // The different ending makes a lost or cut tail visible among the equal bytes.
    const std::string plain = std::string(70000, 'e') + "end";

    std::string document;
    StringReceiver out(document);
    EncryptedFileWriter writer;
    AutoX509 certificate = DevCertificate("relay");
    DataReceiver& in = writer(out, certificate.Get(), KIV_CRYPTO(EVP_aes_256_cbc)());
    in.Start();
    in.Receive(ConstData(plain.data(), plain.size()));
    in.ReceiveEnd();
    // The length is given because the signature ends in a zero byte, at which a plain literal
    // would stop. ASSERT, since the code below cuts off these 8 bytes.
    ASSERT_EQ(document.substr(0, 8), std::string("##SE001\0", 8));
    std::string decrypted;
    EXPECT_TRUE(OpenSSLDecrypts(document.substr(8), "relay", decrypted)) << openSSLSaid;
    EXPECT_EQ(decrypted, plain);

    {
        ConstDataReader source(ConstData(document.data(), document.size()));
        EncryptedFileReader reader;
        EXPECT_EQ(ReadReader(reader(relay, source)), plain);
    }

    // The CLI's streamed envelope behind our signature.
    for (const std::string& size : {std::string("0"), std::string("1"), std::string("100000")}) {
        const std::string text(std::stoul(size), 'c');
        WriteFile(Path("cli.plain"), text);
        ASSERT_TRUE(RunOpenSSL("smime -encrypt -aes256 -stream -binary -outform DER -in '" + Path("cli.plain") +
                               "' -out '" + Path("cli.der") + "' '" + DevPKIFile("relay.cert.pem") + "'"));
        const std::string cli = std::string("##SE001\0", 8) + ReadFile(Path("cli.der"));
        ConstDataReader source(ConstData(cli.data(), cli.size()));
        EncryptedFileReader reader;
        EXPECT_EQ(ReadReader(reader(relay, source)), text) << size;
    }

    // Another document's signature: refused after its 8 bytes.
    const std::string other = std::string("##SN001\0", 8) + std::string(4, '\0');
    ConstDataReader source(ConstData(other.data(), other.size()));
    EncryptedFileReader reader;
    EXPECT_THROW(reader(relay, source), FormatError);
    // Exactly the signature has been consumed; the four bytes behind it are still unread.
    EXPECT_EQ(source.Rest().Length(), 4u);
    const std::string shortDocument = "##SE0";
    ConstDataReader shortSource(ConstData(shortDocument.data(), shortDocument.size()));
    // Five bytes cannot hold a signature, and this is reported as missing data, not as a wrong
    // format. The reader is used again after its earlier exception.
    EXPECT_THROW(reader(relay, shortSource), NoMoreData);
}

TEST(ASN1IndefiniteStringCoding, EncoderOutputDecodesAndOtherHeadersAreRefused)
{
    std::string encoded;
    StringReceiver out(encoded);
    ASN1IndefiniteStringEncoder encoder;
    // Binds the output only; the encoder itself is then the receiver for the plain text.
    encoder(out);
    const std::string plain(2500, 'z');
    encoder.Start();
    encoder.Receive(ConstData(plain.data(), plain.size()));
    encoder.ReceiveEnd();
    // Foreign bytes behind the end marker show that the decoder stops there and leaves them to the
    // next reader.
    encoded += "after";
    {
        ConstDataReader in(ConstData(encoded.data(), encoded.size()));
        ASN1IndefiniteStringDecoder decoder;
        EXPECT_EQ(ReadReader(decoder(in)), plain);
        EXPECT_EQ(Str(in.Rest()), "after");
    }

    std::string empty;
    StringReceiver emptyOut(empty);
    // The same encoder is bound to a second output, so nothing of the first string may carry over.
    encoder(emptyOut);
    encoder.Start();
    encoder.ReceiveEnd();
    // With no input there is no chunk at all, just the opening A0 80 and the end marker.
    EXPECT_EQ(Hex(empty), "A0800000");

    // Another sender's empty chunks are read past, not taken for the end.
    const std::string withEmpty = std::string("\xA0\x80\x04\x02" "ab" "\x04\x00\x04\x81\x01" "c" "\x00\x00", 14) + "next";
    {
        // The 14 bytes are 2 for the opening, 4 for "ab", 2 for the empty chunk, 4 for "c" and 2
        // for the end. The chunk with "c" gives its length as 81 01, a long form where a short one
        // would do, and must be accepted.
        ConstDataReader in(ConstData(withEmpty.data(), withEmpty.size()));
        ASN1IndefiniteStringDecoder decoder;
        EXPECT_EQ(ReadReader(decoder(in)), "abc");
        EXPECT_EQ(Str(in.Rest()), "next");
    }

    // The first has the tag of a constructed OCTET STRING instead of A0; the second has the right
    // tag but a definite length of 3.
    for (const std::string& header : {std::string("\x24\x80\x00\x00", 4), std::string("\xA0\x03\x04\x01x", 5)}) {
        ConstDataReader in(ConstData(header.data(), header.size()));
        ASN1IndefiniteStringDecoder decoder;
        // The refusal comes when the decoder is attached, before any content is read.
        EXPECT_THROW(decoder(in), FormatError) << Hex(header);
    }
}
