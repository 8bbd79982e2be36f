#include "crypto/HashAlgorithmNames.h"
#include "crypto/MultipartSigned.h"

#include "core/LineMaker.h"
#include "core/StartReceiveAndEnd.h"
#include "formats/MessageMaker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records a section's lines as text: line breaks as "|", the end as "$".
class RecordingLines : public LineReceiver {
public:
    void Start(uint64_t) override { ++starts; }
    void Receive(ConstData text) override { lines.append(text.Chars(), text.Length()); }
    void ReceiveLineBreak(Range<uint64_t>) override { lines += "|"; }
    void ReceiveEnd(uint64_t) override { lines += "$"; }
    std::string lines;
    int starts = 0;
};

class RecordingReceiver : public MultipartSignedReceiver {
public:
    void Start() override { events.push_back("start"); }
    LineReceiver& StartSignedPart(HashAlgorithmSet algorithms) override
    {
        events.push_back("signed");
        micalg = algorithms;
        return signedPart;
    }
    LineReceiver& StartSignaturePart() override
    {
        events.push_back("signature");
        return signature;
    }
    void ReceiveEnd() override { events.push_back("end"); }

    std::vector<std::string> events;
    HashAlgorithmSet micalg;
    RecordingLines signedPart;
    RecordingLines signature;
};

void Feed(MultipartSignedReceiver& receiver, const std::string& message)
{
    MultipartSignedSplitter splitter;
    MessageMaker messages;
    LineMaker lines;
    StartReceiveAndEnd(lines(messages(splitter(receiver))), ConstData(message.data(), message.data() + message.size()));
}

const std::string kSigned =
    "MIME-Version: 1.0\r\n"
    "CONTENT-TYPE: multipart/signed; protocol=\"application/pkcs7-signature\"; micalg=\"sha-256,sha1\";"
    " boundary=\"XYZ\"\r\n"
    "\r\n"
    "preamble\r\n"
    "--XYZ\r\n"
    "x-kiv-require-fips-cryptography: 1\r\n"
    "\r\n"
    "body\r\n"
    "--XYZ\r\n"
    "SIGNATURE\r\n"
    "--XYZ--\r\n"
    "epilogue\r\n";

TEST(MultipartSigned, SplitsSignedPartAndSignature)
{
    RecordingReceiver receiver;
    Feed(receiver, kSigned);
    EXPECT_EQ(receiver.events, (std::vector<std::string>{"start", "signed", "signature", "end"}));
    EXPECT_EQ(receiver.micalg, HashAlgorithmSet(kNID_sha1, kNID_sha256));
    EXPECT_EQ(receiver.signedPart.lines, "x-kiv-require-fips-cryptography: 1||body$")
        << "the line break before a delimiter belongs to the delimiter";
    EXPECT_EQ(receiver.signature.lines, "SIGNATURE$");
}

TEST(MultipartSigned, FurtherPartsAreSignatureParts)
{
    const std::string message = "Content-Type: multipart/signed; boundary=b\n\n--b\nsigned\n--b\none\n--b\ntwo\n--b--\n";
    RecordingReceiver receiver;
    Feed(receiver, message);
    EXPECT_EQ(receiver.events, (std::vector<std::string>{"start", "signed", "signature", "signature", "end"}));
    EXPECT_TRUE(receiver.micalg.Empty()) << "no micalg parameter";
    EXPECT_EQ(receiver.signedPart.lines, "signed$");
    EXPECT_EQ(receiver.signature.lines, "one$two$");
}

TEST(MultipartSigned, OtherMessagesAreRefused)
{
    RecordingReceiver receiver;
    EXPECT_THROW(Feed(receiver, "Content-Type: multipart/mixed; boundary=b\n\n--b\nx\n--b--\n"), NotASignedMessage);
    EXPECT_THROW(Feed(receiver, "Subject: no type\n\nbody\n"), NotASignedMessage);
    try {
        Feed(receiver, "Subject: no type\n\nbody\n");
    } catch (const NoVerifiedSignature& failure) {
        EXPECT_STREQ(failure.what(), "NotASignedMessage");
    }
    EXPECT_TRUE(receiver.events.empty());
}

TEST(MultipartSigned, IgnorerPassesOnlyTheSignedPart)
{
    RecordingLines signedPart;
    MultipartSignedSignatureIgnorer ignorer;
    Feed(ignorer(signedPart), kSigned);
    EXPECT_EQ(signedPart.lines, "x-kiv-require-fips-cryptography: 1||body$");
    EXPECT_EQ(signedPart.starts, 1);
}

TEST(MultipartSigned, NoAuthorizedSignatureShowsTheCarriedFailure)
{
    EXPECT_STREQ(NoVerifiedSignature().what(), "NoVerifiedSignature");
    AutoPtr<CaughtException> caught;
    try {
        throw NotASignedMessage();
    } catch (...) {
        caught = CopyCurrentException<NotASignedMessage>();
    }
    const NoAuthorizedSignature failure(std::move(caught));
    EXPECT_STREQ(failure.what(), "NoAuthorizedSignature (NotASignedMessage)");
    const NoAuthorizedSignature copy = failure;
    EXPECT_STREQ(copy.what(), "NoAuthorizedSignature (NotASignedMessage)");
}

} // namespace
