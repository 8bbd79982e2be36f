// The PKCS#7 wrapper against objects the openssl command made from the development PKI, and envelopes
// built and opened through the library's data streams.

#include "crypto/PKCS7Object.h"

#include "core/StringReceiver.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/EVPInitializer.h"
#include "crypto/OpenSSLHashReceiver.h"
#include "crypto/X509CRL.h"

#include "CryptoTestSupport.h"
#include "PKCS7TestFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace PKCS7Fixtures;

namespace {

// Exercises the PKCS#7 wrapper functions: reading and writing, finding signers, assembling signed
// data, verifying, and encrypting to recipients. Before each test the fixture writes one content
// file to a temporary directory; Signed has that file signed and parses the result, while
// Enveloped starts an empty envelope, so each test alters an object of its own. Failures are told
// apart by exception class. OpenSSL queues its errors per thread, so tests that go on after an
// expected failure clear the queue between steps.
class PKCS7ObjectTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartOpenSSLForTests(); }
    void SetUp() override
    {
        content = directory.Path() + "/content.txt";
        WriteBytes(content, kContent);
    }
    // The error queue is the thread's: what a test leaves there (a failure it caught without reading its text)
    // would reach the next test run in the same process.
    void TearDown() override { KIV_CRYPTO(ERR_clear_error)(); }

    // Further command options come in through extra. Without them the content stays outside the
    // object, which SetDetachedDropsEmbeddedContent relies on.
    AutoPKCS7 Signed(const std::string& extra = "")
    {
        const std::vector<unsigned char> der = SignFile(content, "owner", "sha256", directory.Path(), extra);
        AutoBIO bio = NewBIO(ConstData(der.data(), der.size()));
        return ReadPKCS7(bio);
    }

    static AutoPKCS7 Enveloped()
    {
        AutoPKCS7 object = CreatePKCS7();
        // The type has to come before the cipher: OpenSSL takes a cipher only on an object whose
        // type has a place for one.
        SetType(object, NID_pkcs7_enveloped);
        SetCipher(object, KIV_CRYPTO(EVP_aes_256_cbc)());
        return object;
    }

    static constexpr const char* kContent = "Signed content\r\nwith two lines\r\n";
    TemporaryDirectory directory;
    std::string content;
};

// The result points into the object: it must not be freed, and it is valid only as long as the
// object is. An object of another type makes GetSigned throw; an empty stack gives null.
PKCS7_SIGNER_INFO* FirstSignerInfo(PKCS7* object)
{
    return static_cast<PKCS7_SIGNER_INFO*>(
        KIV_CRYPTO(sk_value)(reinterpret_cast<OPENSSL_STACK*>(GetSigned(object)->signer_info), 0));
}

// Feeds the bytes through a SHA-256 digest filter, as signature verification reads content.
struct DigestedContent {
    explicit DigestedContent(const std::string& bytes)
    {
        // The algorithm is chosen before Start, and the digest is complete after ReceiveEnd. Only
        // then is the receiver's Bio() ready for SignatureVerify, which needs the digest and not
        // the content itself.
        receiver(EVPDigests::SHA256());
        receiver.Start();
        receiver.Receive(ConstData(bytes.data(), bytes.size()));
        receiver.ReceiveEnd();
    }
    OpenSSLHashReceiver receiver;
};

TEST_F(PKCS7ObjectTest, TypeSpecificPartsNeedTheirType)
{
    AutoPKCS7 signedData = Signed();
    AutoPKCS7 envelope = Enveloped();
    EXPECT_NE(GetSigned(signedData), nullptr);
    EXPECT_NE(GetEnveloped(envelope), nullptr);
    EXPECT_THROW(GetSigned(envelope), WrongPKCS7Type);
    EXPECT_THROW(GetEnveloped(signedData), WrongPKCS7Type);
    EXPECT_THROW(GetSigned(CreatePKCS7()), WrongPKCS7Type) << "no type at all";
}

TEST_F(PKCS7ObjectTest, WrittenAndReadBackUnchanged)
{
    const std::vector<unsigned char> der = SignFile(content, "owner", "sha256", directory.Path());
    AutoBIO bio = NewBIO(ConstData(der.data(), der.size()));
    AutoPKCS7 object = ReadPKCS7(bio);
    const std::string written = WritePKCS7(object);
    // Compared byte for byte, so anything that parsing dropped, reordered or encoded differently
    // would show.
    EXPECT_EQ(written, std::string(der.begin(), der.end()));

    AutoPKCS7 copy = DuplicatePKCS7(object);
    EXPECT_NE(copy.Get(), object.Get());
    EXPECT_EQ(WritePKCS7(copy), written);

    const std::string garbage = "not DER";
    AutoBIO bad = NewBIO(ConstData(garbage.data(), garbage.size()));
    EXPECT_THROW(ReadPKCS7(bad), ReadPKCS7Failed);
}

TEST_F(PKCS7ObjectTest, MatchesByIssuerAndSerial)
{
    AutoPKCS7 object = Signed();
    PKCS7_SIGNER_INFO* signerInfo = FirstSignerInfo(object);
    AutoX509 owner = LoadCertificate("owner");
    EXPECT_TRUE(Matches(signerInfo, owner));
    EXPECT_FALSE(Matches(signerInfo, LoadCertificate("operator")));
    EXPECT_FALSE(Matches(signerInfo, nullptr));
    EXPECT_FALSE(Matches(nullptr, owner));

    // The same serial number under another issuer name.
    AutoX509 impostor = DuplicateX509(owner);
    // The owner's own subject serves as the foreign issuer name. That works because the owner's
    // certificate is issued by another one; with a self-signed certificate the two names would be
    // equal and the match would rightly succeed.
    X509_NAME* otherIssuer = KIV_CRYPTO(X509_get_subject_name)(owner);
    ASSERT_EQ(KIV_CRYPTO(X509_set_issuer_name)(impostor, otherIssuer), 1);
    EXPECT_FALSE(Matches(signerInfo, impostor));

    // The pointer is only lent out and must go back: the signer info still owns it, and GetSigners
    // below needs it to find the certificate.
    PKCS7_ISSUER_AND_SERIAL* kept = signerInfo->issuer_and_serial;
    signerInfo->issuer_and_serial = nullptr;
    EXPECT_FALSE(Matches(signerInfo, owner));
    signerInfo->issuer_and_serial = kept;

    AutoX509ReferenceStack signers = GetSigners(object, nullptr);
    ASSERT_EQ(X509Count(signers), 1) << "found among the object's own certificates";
    EXPECT_TRUE(Matches(signerInfo, X509At(signers, 0)));
}

TEST_F(PKCS7ObjectTest, GetSignersWithoutTheCertificateIsEmpty)
{
    // The operator's certificate is not in the chain file the fixture adds.
    const std::vector<unsigned char> der = SignFile(content, "operator", "sha256", directory.Path(), "-nocerts");
    AutoBIO bio = NewBIO(ConstData(der.data(), der.size()));
    AutoPKCS7 object = ReadPKCS7(bio);
    EXPECT_FALSE(GetSigners(object, nullptr));
    EXPECT_EQ(KIV_CRYPTO(ERR_peek_error)(), 0u) << "an answer, not a failure";
    AutoX509Stack certificates = CreateX509Stack();
    PushX509(certificates, LoadCertificate("operator"));
    EXPECT_EQ(X509Count(GetSigners(object, certificates)), 1);
}

TEST_F(PKCS7ObjectTest, SetDetachedDropsEmbeddedContent)
{
    AutoPKCS7 embedded = Signed("-nodetach");
    EXPECT_FALSE(IsDetachedSignature(embedded));
    // Signed data is not encrypted, so embedded content can be found as plain bytes in the
    // encoding.
    EXPECT_NE(WritePKCS7(embedded).find("with two lines"), std::string::npos);
    SetDetached(embedded, true);
    EXPECT_TRUE(IsDetachedSignature(embedded));
    EXPECT_EQ(WritePKCS7(embedded).find("with two lines"), std::string::npos);
    EXPECT_TRUE(IsDetachedSignature(Signed()));

    AutoPKCS7 data = CreatePKCS7();
    SetType(data, NID_pkcs7_data);
    const std::string before = WritePKCS7(data);
    // A plain data object has no detached form. The request must leave its encoding and the error
    // queue as they were.
    EXPECT_NO_THROW(SetDetached(data, true));
    EXPECT_EQ(WritePKCS7(data), before);
    EXPECT_EQ(KIV_CRYPTO(ERR_peek_error)(), 0u) << "no error left queued for a later failure's text";
    EXPECT_FALSE(IsDetachedSignature(data));
}

TEST_F(PKCS7ObjectTest, AddSignerThatFailsKeepsTheSignerInfo)
{
    AutoPKCS7 envelope = Enveloped();
    AutoPKCS7SignerInfo signerInfo = CreateSignerInfo(LoadCertificate("owner"), LoadKey("owner"), EVPDigests::SHA256());
    // An envelope has no place for signer infos, so the add fails. std::move alone transfers
    // nothing; the holder may give up its pointer only once the add has succeeded. The same signer
    // info is then added to signed data below, and only there does the holder become empty.
    EXPECT_THROW(AddSigner(envelope, std::move(signerInfo)), PKCS7AddSignerFailed);
    EXPECT_TRUE(signerInfo) << "still the caller's, freed with its holder";
    KIV_CRYPTO(ERR_clear_error)();

    AutoPKCS7 signedData = CreatePKCS7();
    SetType(signedData, NID_pkcs7_signed);
    // Content can be set only after the type, since the type decides which part of the object
    // receives it.
    ContentNew(signedData, NID_pkcs7_data);
    AddSigner(signedData, std::move(signerInfo));
    EXPECT_FALSE(signerInfo);
    AddCertificate(signedData, LoadCertificate("owner"));
    // A null stack is accepted and adds nothing, as does the null list of revocations further
    // down: the counts at the end are still 1 and 1.
    AddCertificates(signedData, nullptr);
    const std::string pem = ReadText(DevPKIFile("owner.crl.pem"));
    AutoBIO crlBIO = NewBIO(ConstData(pem.data(), pem.size()));
    AutoX509_CRL crl(KIV_CRYPTO(PEM_read_bio_X509_CRL)(crlBIO, nullptr, nullptr, nullptr));
    ASSERT_TRUE(crl);
    // The caller's reference must survive the add, because crl is used again for the failing call
    // below.
    AddRevocationList(signedData, crl);
    AddRevocationLists(signedData, nullptr);
    EXPECT_EQ(KIV_CRYPTO(sk_num)(reinterpret_cast<OPENSSL_STACK*>(GetSigned(signedData)->crl)), 1);
    EXPECT_THROW(AddRevocationList(CreatePKCS7(), crl), PKCS7AddRevocationListFailed);
    KIV_CRYPTO(ERR_clear_error)();
    EXPECT_EQ(KIV_CRYPTO(sk_num)(reinterpret_cast<OPENSSL_STACK*>(GetSigned(signedData)->signer_info)), 1);
    EXPECT_EQ(X509Count(GetSigned(signedData)->cert), 1);
}

TEST_F(PKCS7ObjectTest, SignatureVerifyOverTheSignedContentOnly)
{
    AutoPKCS7 object = Signed();
    PKCS7_SIGNER_INFO* signerInfo = FirstSignerInfo(object);
    AutoX509 owner = LoadCertificate("owner");

    DigestedContent good(kContent);
    EXPECT_NO_THROW(SignatureVerify(good.receiver.Bio(), object, signerInfo, owner));

    std::string changed = kContent;
    // One letter changes case and the length stays the same, so the digest alone reveals the
    // change.
    changed[0] = 's';
    DigestedContent bad(changed);
    EXPECT_THROW(SignatureVerify(bad.receiver.Bio(), object, signerInfo, owner), PKCS7SignatureVerifyFailed);
    KIV_CRYPTO(ERR_clear_error)();
    // The digest is that of the signed content again, which leaves the certificate as the only
    // difference from the call that passed.
    EXPECT_THROW(SignatureVerify(good.receiver.Bio(), object, signerInfo, LoadCertificate("operator")),
                 PKCS7SignatureVerifyFailed)
        << "another signer's certificate";
}

TEST_F(PKCS7ObjectTest, EnvelopeStreamsRoundTrip)
{
    AutoX509 relay = LoadCertificate("relay");
    AutoX509 client = LoadCertificate("client");
    AutoPKCS7 envelope = Enveloped();
    AutoX509Stack recipients = CreateX509Stack();
    PushX509(recipients, client);
    PushX509(recipients, relay);
    // Recipients must be in place before PKCS7DataInit, which creates the content key and encrypts
    // it for each of them.
    AddRecipients(envelope, recipients);
    EXPECT_EQ(KIV_CRYPTO(sk_num)(reinterpret_cast<OPENSSL_STACK*>(GetEnveloped(envelope)->recipientinfo)), 2);

    std::string cipherText;
    StringReceiver sink(cipherText);
    sink.Start();
    {
        AutoBIODeque chain = PKCS7DataInit(envelope, sink);
        chain.Head() << ConstData(kContent, std::char_traits<char>::length(kContent));
        // The cipher holds back its last block until the flush. Without this the text would end
        // early and could not be decrypted in full.
        FlushBIO(chain.Head());
    }
    sink.ReceiveEnd();
    // The content is 32 bytes long, two full blocks, and CBC padding adds another whole block, so
    // 48 bytes are expected.
    EXPECT_EQ(cipherText.size() % 16, 0u);
    EXPECT_EQ(cipherText.find("two lines"), std::string::npos);

    ConstDataReader reader(ConstData(cipherText.data(), cipherText.size()));
    // The relay was added second, so its key must be found by matching the certificate, not by
    // taking the first recipient.
    AutoBIODeque plain = PKCS7DataDecode(envelope, LoadKey("relay"), reader, relay);
    std::string decoded(256, '\0');
    const int got = KIV_CRYPTO(BIO_read)(plain.Head(), decoded.data(), static_cast<int>(decoded.size()));
    // BIO_read gives zero or a negative number when it delivers nothing. The check has to stop the
    // test before the cast to an unsigned size.
    ASSERT_GT(got, 0);
    decoded.resize(static_cast<std::size_t>(got));
    EXPECT_EQ(decoded, kContent);

    // A certificate that is no recipient: refused, the reading BIO freed once. (A wrong key for a recipient is
    // not refused here: the library then decrypts with a random key, so only the cipher's final check at the
    // end of the content can tell.)
    ConstDataReader again(ConstData(cipherText.data(), cipherText.size()));
    EXPECT_THROW(PKCS7DataDecode(envelope, LoadKey("owner"), again, LoadCertificate("owner")), PKCS7DataDecodeFailed);
}

} // namespace
