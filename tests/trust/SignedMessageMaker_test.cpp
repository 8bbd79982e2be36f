// Reading S/MIME multipart/signed messages: messages the system signs, messages the openssl command signs,
// and the variations of form a reader meets (line ends, letter case, transfer encodings, preamble,
// epilogue, missing delimiters).

#include "trust/SignedMessageMaker.h"

#include "core/DataOverflow.h"
#include "core/LineMaker.h"
#include "core/StartReceiveAndEnd.h"
#include "core/StringReceiver.h"
#include "crypto/CryptoFunctions.h"

#include "crypto/HashAlgorithmNames.h"
#include "crypto/NoAuthorizedSignature.h"
#include "crypto/PKCS7SignaturePolicy.h"
#include "trust/MultipleSignatures.h"
#include "trust/OpenSSLUtility.h"

#include "SMIMETestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace SMIMETest;

namespace {

// Trusts the development PKI's root and accepts every chain it builds.
class TrustRootPolicy : public PKCS7SignaturePolicy {
public:
    explicit TrustRootPolicy(X509* root) { AddTrustedCertificate(root); }
    // A policy refuses by throwing, so an empty body accepts every signer whose chain reaches the
    // trusted root.
    void CheckAuthorization(const PKCS7SignaturePolicyParameter&) const override {}
};

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    // The search resumes after the inserted text, so a replacement that contains the search text
    // is not replaced again: "a" to "aa" turns "aba" into "aabaa". from must not be empty. Text
    // without a match comes back unchanged, so a misspelt search string would leave a test judging
    // the original message.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string SignatureBody(const std::string& message)
{
    // Starts at the header line that names smime.p7s, goes on to the blank line that ends that
    // header, and skips its 4 bytes. The end is the last CR LF followed by two hyphens, which
    // begins the closing delimiter, so the result is the encoded signature without a trailing line
    // end. Works only on a message with CR LF line ends.
    const std::size_t start = message.find("\r\n\r\n", message.find("smime.p7s\"\r\n")) + 4;
    return message.substr(start, message.rfind("\r\n--") - start);
}

class SignedMessageMakerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        StartOpenSSL();
        InstallMultiSignatureVerification();
    }

    void SetUp() override
    {
        owner = DevCertificate("owner");
        ownerKey = DevKey("owner");
        root = DevCertificate("root");
        // These certificates travel inside the signature, so a reader that trusts only the root
        // can build the path from owner through registrar to root.
        chain = CreateX509Stack();
        PushX509(chain, DevCertificate("registrar").Get());
        PushX509(chain, root.Get());
    }

    std::string Sign(const std::string& text, const HashAlgorithmSet& algorithms)
    {
        AutoUString<UTF8> signedText =
            OpenSSLUtility::MIMESignString(UStringRef<UTF8>(reinterpret_cast<const uint8_t*>(text.data()),
                                                            reinterpret_cast<const uint8_t*>(text.data()) + text.size()),
                                           owner, ownerKey, chain, U8(""), false, algorithms);
        // Copied with its explicit length, so the result does not depend on a terminating zero.
        return std::string(reinterpret_cast<const char*>(signedText.begin()), signedText.SizeInUnits());
    }

    // "verified n, authorised m" after reading the message.
    std::string Judge(const std::string& message, std::string* content = nullptr)
    {
        SignatureSet signatures;
        const std::string text = ParseSignedMessage(message, signatures);
        if (content != nullptr)
            *content = text;
        TrustRootPolicy policy(root);
        // Parsing verifies the signatures but authorises nobody; the authorised count is filled by
        // this call, so it has to precede the counts below. The content is handed out before that,
        // whatever the verdict turns out to be.
        signatures.AuthorizeSigners(policy);
        return "verified " + std::to_string(signatures.VerifiedSignerCount()) + ", authorised " +
               std::to_string(signatures.AuthorizedSignerCount());
    }

    AutoX509 owner, root;
    AutoEVP_PKEY ownerKey;
    AutoX509Stack chain;
    TemporaryDirectory directory;
};

TEST_F(SignedMessageMakerTest, TheSystemsMessageVerifiesHereAndWithOpenSSL)
{
    const std::string message = Sign("a\nb", HashAlgorithmSet(kNID_sha1, kNID_sha256));
    EXPECT_NE(message.find("micalg=\"SHA1,SHA256\""), std::string::npos);
    // The LF in the input is written as CR LF. The CR LF before the hyphens belongs to the
    // delimiter, not to the signed text.
    EXPECT_NE(message.find("\r\na\r\nb\r\n--"), std::string::npos) << "the canonical text is written";

    std::string content;
    EXPECT_EQ(Judge(message, &content), "verified 2, authorised 2") << "one signer info per digest";
    EXPECT_EQ(content, "a\nb");

    WriteFileText(directory.File("message.eml"), message);
    EXPECT_TRUE(RunOpenSSL("smime -verify -in '" + directory.File("message.eml") + "' -CAfile '" +
                           DevPKIFile("root.cert.pem") + "' -out '" + directory.File("content.txt") + "'"));
    // openssl writes the content in the CR LF form that was digested, whereas the parser above
    // gave back "a\nb".
    EXPECT_EQ(ReadFileText(directory.File("content.txt")), "a\r\nb");

    // A broken signature value in the second signer info: openssl refuses the message, and here the first
    // signer info still verifies on its own while the second does not.
    HashSet digests;
    // This path bypasses MIMESignString, so the text must already have its CR LF line ends: the
    // digests have to cover the same bytes that WriteMIMESignedString sends below.
    const std::string canonical = "a\r\nb";
    StartReceiveAndEnd(digests(HashAlgorithmSet(kNID_sha1, kNID_sha256)), ConstData(canonical.data(), canonical.size()));
    AutoPKCS7 signature = OpenSSLUtility::Sign(owner.Get(), ownerKey, digests, chain, U8(""), false);
    // Index 1 is the second of the two signer infos, one for each digest in the set. The pointer
    // still belongs to signature, so the change below lands in the message written from it.
    auto* second = static_cast<PKCS7_SIGNER_INFO*>(
        KIV_CRYPTO(sk_value)(reinterpret_cast<OPENSSL_STACK*>(signature->d.sign->signer_info), 1));
    // Flips a single bit in the eighth byte of the signature value. The digests and signed
    // attributes stay correct, so only the public-key check of this signer info can fail.
    second->enc_digest->data[7] ^= 0x01;
    std::string damaged;
    StringReceiver receiver(damaged);
    OpenSSLUtility::WriteMIMESignedString(receiver, U8("a\r\nb"), signature, HashAlgorithmSet(kNID_sha1, kNID_sha256));
    EXPECT_EQ(Judge(damaged), "verified 1, authorised 1");
    WriteFileText(directory.File("damaged.eml"), damaged);
    EXPECT_FALSE(RunOpenSSL("smime -verify -in '" + directory.File("damaged.eml") + "' -CAfile '" +
                            DevPKIFile("root.cert.pem") + "' -out /dev/null"));
}

TEST_F(SignedMessageMakerTest, MessagesSignedByOpenSSLVerifyHere)
{
    WriteFileText(directory.File("text.txt"), "line one\nline two\n");
    // The signer's own certificate comes with -signer; a second copy would make it a second candidate.
    WriteFileText(directory.File("issuers.pem"),
                  ReadFileText(DevPKIFile("registrar.cert.pem")) + ReadFileText(DevPKIFile("root.cert.pem")));
    for (const std::string digest : {"sha1", "sha256"}) {
        const std::string out = directory.File("signed-" + digest + ".eml");
        ASSERT_TRUE(RunOpenSSL("smime -sign -md " + digest + " -signer '" + DevPKIFile("owner.cert.pem") +
                               "' -inkey '" + DevPKIFile("owner.key.pem") + "' -certfile '" +
                               directory.File("issuers.pem") + "' -in '" + directory.File("text.txt") + "' -out '" + out +
                               "'"));
        std::string content;
        // One -md option gives one signer info, so the count is 1, where the system's own message
        // with two digests gave 2.
        EXPECT_EQ(Judge(ReadFileText(out), &content), "verified 1, authorised 1") << digest;
        EXPECT_EQ(content, "line one\nline two\n");
    }
    // Two signers in one signature: each is verified and authorised on its own.
    const std::string both = directory.File("two-signers.eml");
    // Each -inkey belongs to the -signer before it, so the order of these options matters.
    ASSERT_TRUE(RunOpenSSL("smime -sign -md sha256 -signer '" + DevPKIFile("owner.cert.pem") + "' -inkey '" +
                           DevPKIFile("owner.key.pem") + "' -signer '" + DevPKIFile("operator.cert.pem") +
                           "' -inkey '" + DevPKIFile("operator.key.pem") + "' -certfile '" +
                           directory.File("issuers.pem") + "' -in '" + directory.File("text.txt") + "' -out '" + both + "'"));
    EXPECT_EQ(Judge(ReadFileText(both)), "verified 2, authorised 2");
}

TEST_F(SignedMessageMakerTest, FormsOfTheMessage)
{
    const std::string message = Sign("first line\nsecond line\n", HashAlgorithmSet(kNID_sha256));
    // 10 is the length of the text searched for, up to and including the quote, and 36 the length
    // of the boundary itself. Every case below that builds a delimiter relies on that length.
    const std::string boundary = message.substr(message.find("boundary=\"") + 10, 36);
    const std::string body = SignatureBody(message);
    // The delimiter that opens the signature part, with its leading CR LF. Cutting the message
    // here leaves the signed text complete but no signature to check it with.
    const std::string part2 = "\r\n--" + boundary + "\r\nContent-Type: application/x-pkcs7-signature";
    // Each case changes the one signed message and states what Judge must report. Media types
    // match in other letter case, but "BASE64" does not stand for "base64". A micalg list may name
    // more digests than the signature uses: "rsa-sha1, SHA-256" still verifies a SHA-256
    // signature, while a list with only an unknown name verifies nothing.
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> change;
        const char* expected;
    } cases[] = {
        {"as written", [](const std::string& m) { return m; }, "verified 1, authorised 1"},
        {"LF line ends", [](const std::string& m) { return Replace(m, "\r\n", "\n"); }, "verified 1, authorised 1"},
        {"content type in capitals",
         [](const std::string& m) { return Replace(m, "multipart/signed", "Multipart/Signed"); },
         "verified 1, authorised 1"},
        {"signature type in capitals",
         [](const std::string& m) { return Replace(m, "application/x-pkcs7-signature;", "Application/PKCS7-Signature;"); },
         "verified 1, authorised 1"},
        {"preamble and epilogue",
         [&](const std::string& m) {
             // The added epilogue holds another opening delimiter after the closing one. The inner
             // Replace runs first, and the outer one does not match its own insertion again,
             // because Replace moves past what it has put in.
             return Replace(Replace(m, "This is an S/MIME signed message", "Other words\r\nbefore it"),
                            "--" + boundary + "--\r\n", "--" + boundary + "--\r\nafter it\r\n--" + boundary + "\r\n");
         },
         "verified 1, authorised 1"},
        {"transfer encoding in capitals",
         [](const std::string& m) { return Replace(m, "base64", "BASE64"); }, "verified 0, authorised 0"},
        {"signature in binary",
         [&](const std::string& m) { return Replace(m, "Content-Transfer-Encoding: base64\r\n", ""); },
         "verified 0, authorised 0"},
        {"micalg outside the list",
         [](const std::string& m) { return Replace(m, "micalg=\"SHA256\"", "micalg=\"sha-3\""); },
         "verified 0, authorised 0"},
        {"micalg of two names and a blank",
         [](const std::string& m) { return Replace(m, "micalg=\"SHA256\"", "micalg=\"rsa-sha1, SHA-256\""); },
         "verified 1, authorised 1"},
        {"a third part of plain text",
         [&](const std::string& m) {
             // The extra part repeats the real signature's encoded body under a text/plain type.
             // If the reader went by the body and not the type, the result would be "verified 2".
             return Replace(m, "--" + boundary + "--", "--" + boundary + "\r\nContent-Type: text/plain\r\n\r\n" + body +
                                                           "\r\n--" + boundary + "--");
         },
         "verified 1, authorised 1"},
        {"no closing delimiter", [&](const std::string& m) { return m.substr(0, m.rfind("--" + boundary)); },
         "verified 1, authorised 1"},
        {"cut in the first part", [&](const std::string& m) { return m.substr(0, m.find(part2)); },
         "verified 0, authorised 0"},
        {"another boundary",
         [&](const std::string& m) { return Replace(m, "boundary=\"" + boundary, "boundary=\"x" + boundary); },
         "verified 0, authorised 0"},
        {"content changed", [](const std::string& m) { return Replace(m, "second line", "second  line"); },
         "verified 0, authorised 0"},
    };
    // Every change starts from the same untouched message, so the cases do not affect one another
    // and their order is free.
    for (const Case& c : cases) {
        std::string content;
        EXPECT_EQ(Judge(c.change(message), &content), c.expected) << c.name;
        // Both spellings of the line ends must give the same text with LF, since the reader puts
        // the content into one form whatever the message used.
        if (std::string(c.name) == "as written" || std::string(c.name) == "LF line ends") {
            EXPECT_EQ(content, "first line\nsecond line\n") << c.name;
        }
    }
}

TEST_F(SignedMessageMakerTest, ContentOfTheFirstPartAndItsCanonicalDigest)
{
    // A first part that ends with an empty line is digested with one trailing CR LF, as it was signed.
    const std::string message = Sign("a\r\n", HashAlgorithmSet(kNID_sha256));
    // The first CR LF after the letter is signed content and the second belongs to the delimiter.
    // The content read back is therefore "a\n", with one line end and not two.
    EXPECT_NE(message.find("\r\na\r\n\r\n--"), std::string::npos);
    std::string content;
    EXPECT_EQ(Judge(message, &content), "verified 1, authorised 1");
    EXPECT_EQ(content, "a\n");

    // A first part with its own MIME header (as mastheads have) is passed on and digested whole.
    const std::string withHeader = Sign("x-kiv-site-name: actionsite\n\nbody\n", HashAlgorithmSet(kNID_sha256));
    EXPECT_EQ(Judge(withHeader, &content), "verified 1, authorised 1");
    EXPECT_EQ(content, "x-kiv-site-name: actionsite\n\nbody\n");
}

TEST_F(SignedMessageMakerTest, OtherTypesAreNotSignedMessages)
{
    const std::string message = Sign("text", HashAlgorithmSet(kNID_sha256));
    // The first variant changes the type's value, the second renames the field so that the message
    // no longer declares itself multipart/signed. The signature part is intact in both, so the
    // outer header alone decides.
    for (const std::string& other : {Replace(message, "multipart/signed", "multipart/mixed"),
                                     Replace(message, "Content-Type: multipart/signed", "X-Type: multipart/signed")}) {
        SignatureSet signatures;
        // A try block and not EXPECT_THROW, because the text of the exception is checked too.
        // ADD_FAILURE is reached only when the parser returns normally.
        try {
            ParseSignedMessage(other, signatures);
            ADD_FAILURE() << "read as signed";
        } catch (const NotASignedMessage& e) {
            EXPECT_STREQ(e.what(), "NotASignedMessage");
            EXPECT_EQ(Text(ConstData(e.uwhat().begin(), e.uwhat().SizeInBytes())), "NotASignedMessage");
        }
    }
}

TEST_F(SignedMessageMakerTest, BoundsOfWhatIsRead)
{
    const std::string message = Sign("text", HashAlgorithmSet(kNID_sha256));
    const std::string boundary = message.substr(message.find("boundary=\"") + 10, 36);

    // A signature part far larger than any signature is dropped; the real one still counts.
    std::string huge = "--" + boundary + "\r\nContent-Type: application/pkcs7-signature\r\n"
                                         "Content-Transfer-Encoding: base64\r\n\r\n";
    const std::string line(76, 'A');
    // Base64 spends four characters on three bytes, hence the factor 4/3 on the byte limit. Each
    // step counts 78: the 76 characters of a line and its CR LF.
    for (uint64_t size = 0; size < PKCS7SignatureMaker::kMaximumSignatureBytes * 4 / 3 + 4096; size += 78)
        huge += line + "\r\n";
    SignatureSet signatures;
    // The oversized part goes in just before the closing delimiter, so it follows the real
    // signature. A count of 1 shows that it was left out and that the signature read earlier was
    // kept.
    ParseSignedMessage(Replace(message, "--" + boundary + "--", huge + "--" + boundary + "--"), signatures);
    EXPECT_EQ(signatures.SignatureCount(), 1u);
    EXPECT_EQ(signatures.VerifiedSignerCount(), 1u);

    // A micalg name longer than 20 bytes ends the parse with the buffer's overflow.
    SignatureSet other;
    // The name put in has 24 characters, past the limit of 20. A fresh set is used because the
    // exception leaves the parse half done.
    EXPECT_THROW(ParseSignedMessage(Replace(message, "micalg=\"SHA256\"", "micalg=\"sha256-but-much-too-long\""), other),
                 DataOverflow);
}

TEST_F(SignedMessageMakerTest, TextInANamedEncoding)
{
    // In ISO-8859-1 these bytes are accented letters, but followed by ASCII they are not valid
    // UTF-8, so treating the text as UTF-8 on the way could not go unnoticed. The escapes end
    // where they do because the next characters are not hexadecimal digits; a letter from a to f
    // there would be taken into the escape.
    const std::string latin1 = "caf\xE9\nna\xEFve";
    const auto* units = reinterpret_cast<const uint8_t*>(latin1.data());
    const IANANamedTextEncoding encoding(ConstData("ISO-8859-1"));
    AutoUString<IANANamedTextEncoding> signedText = OpenSSLUtility::MIMESignString(
        UStringRef<IANANamedTextEncoding>(units, units + latin1.size(), encoding), owner, ownerKey, chain, U8(""),
        false, HashAlgorithmSet(kNID_sha256));
    // The signed text carries the same encoding as its input, so the name can be read from the
    // result.
    EXPECT_EQ(Text(signedText.Ref().Encoding().Name()), "ISO-8859-1");
    const std::string message(reinterpret_cast<const char*>(signedText.begin()), signedText.SizeInUnits());
    std::string content;
    EXPECT_EQ(Judge(message, &content), "verified 1, authorised 1");
    EXPECT_EQ(content, "caf\xE9\nna\xEFve") << "the bytes as they are";
}

TEST_F(SignedMessageMakerTest, OneParserReadsMessageAfterMessage)
{
    const std::string good = Sign("one", HashAlgorithmSet(kNID_sha256));
    // The content is altered after signing but keeps its length and form. The message therefore
    // still parses and its signature is found, but it does not verify.
    const std::string bad = Replace(Sign("two", HashAlgorithmSet(kNID_sha256)), "two", "tow");
    SignedMessageMaker parser;
    std::string unused;
    // The order is the point: the good message after the bad one shows that no failure lingers in
    // the parser, and the bad one after a good one that no earlier success does.
    for (const auto& [message, verified] : {std::pair<std::string, uint32_t>{good, 1}, {bad, 0}, {good, 1}}) {
        SignatureSet signatures;
        // Binds the reused parser to this round's set and drops the content. Bytes then go from
        // LineMaker, which splits them into lines, through MessageMaker to the parser.
        MessageMaker messages(parser(LineReceiver::Ignore(), signatures));
        LineMaker lines(messages);
        // Start, then the bytes, then ReceiveEnd: the counts are read only once the end has passed
        // through the whole chain.
        lines.Start();
        lines.Receive(ConstData(message.data(), message.size()));
        lines.ReceiveEnd();
        EXPECT_EQ(signatures.SignatureCount(), 1u);
        EXPECT_EQ(signatures.VerifiedSignerCount(), verified);
    }
}

} // namespace
