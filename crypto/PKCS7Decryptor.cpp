/*
 * Decrypts an envelope by pulling: operator() parses the header, picks credentials and builds a
 * BIO chain whose lowest BIO reads the encrypted octets through ContentSource and the string
 * decoder. Plain bytes then come up through ReadChain, where source failures and the cipher's
 * final status surface. A caller alternates Finished and operator>>, because operator>> reads the
 * chain only when it reports pending bytes, while Finished's one-byte read drives the cipher on.
 * Finished is const yet advances the stream, hence the mutable state. The source reader is kept by
 * address and must outlive the decryption.
 */
#include "crypto/PKCS7Decryptor.h"

#include "crypto/ASN1Decode.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/X509Stack.h"
#include "formats/FormatError.h"

#include <utility>

namespace {

// Serves for a tag with 0x80 (indefinite length) and for the closing 00 00 pairs. A
// definite-length start such as 30 82 fails on the second byte; the pair is consumed by then.
void ExpectBytes(DataReader& reader, unsigned char first, unsigned char second)
{
    unsigned char pair[2] = {};
    reader >> Data(pair, 2);
    if (pair[0] != first || pair[1] != second)
        throw FormatError();
}

int RecipientCount(PKCS7_ENVELOPE* envelope)
{
    return envelope->recipientinfo != nullptr
               ? KIV_CRYPTO(sk_num)(reinterpret_cast<OPENSSL_STACK*>(envelope->recipientinfo))
               : 0;
}

// The position must be below RecipientCount; the envelope keeps ownership of the result.
PKCS7_RECIP_INFO* RecipientAt(PKCS7_ENVELOPE* envelope, int position)
{
    return static_cast<PKCS7_RECIP_INFO*>(
        KIV_CRYPTO(sk_value)(reinterpret_cast<OPENSSL_STACK*>(envelope->recipientinfo), position));
}

} // namespace

bool RecipientMatchesCertificate(PKCS7_RECIP_INFO* recipient, X509* certificate)
{
    // An incomplete recipient is no match, not an error, so a search goes on to the next one.
    if (recipient == nullptr || recipient->issuer_and_serial == nullptr || certificate == nullptr)
        return false;
    X509_NAME* issuer = KIV_CRYPTO(X509_get_issuer_name)(certificate);
    ASN1_INTEGER* serial = KIV_CRYPTO(X509_get_serialNumber)(certificate);
    if (recipient->issuer_and_serial->issuer == nullptr || recipient->issuer_and_serial->serial == nullptr ||
        issuer == nullptr || serial == nullptr)
        return false;
    // A serial number is unique only within its issuer, so both must agree.
    return KIV_CRYPTO(X509_NAME_cmp)(recipient->issuer_and_serial->issuer, issuer) == 0 &&
           KIV_CRYPTO(ASN1_STRING_cmp)(recipient->issuer_and_serial->serial, serial) == 0;
}

AutoPKCS7 ReadEnvelopedDataHeader(DataReader& reader)
{
    // Everything is decoded into local holders first, in the order of the encoding, so a malformed
    // header throws before an envelope object exists. Four structures are opened on the way (30
    // 80, A0 80, 30 80, 30 80) and stay open; ReadTrailer closes them.
    ExpectBytes(reader, 0x30, 0x80);
    AutoOpenSSLObject<ASN1_OBJECT> type = ASN1Decode<ASN1_OBJECT>(reader);
    if (KIV_CRYPTO(OBJ_obj2nid)(type) != NID_pkcs7_enveloped)
        throw FormatError();
    ExpectBytes(reader, 0xA0, 0x80);
    ExpectBytes(reader, 0x30, 0x80);
    AutoOpenSSLObject<ASN1_INTEGER> version = ASN1Decode<ASN1_INTEGER>(reader);
    AutoOpenSSLStackOf<PKCS7_RECIP_INFO> recipients = ASN1DecodeSet<PKCS7_RECIP_INFO>(reader);
    ExpectBytes(reader, 0x30, 0x80);
    AutoOpenSSLObject<ASN1_OBJECT> contentType = ASN1Decode<ASN1_OBJECT>(reader);
    AutoOpenSSLObject<X509_ALGOR> algorithm = ASN1Decode<X509_ALGOR>(reader);

    AutoPKCS7 envelope = CreatePKCS7();
    SetType(envelope, NID_pkcs7_enveloped);
    PKCS7_ENVELOPE* part = GetEnveloped(envelope);
    // Each field the library made empty is replaced by the decoded one, which the object then owns.
    KIV_CRYPTO(ASN1_INTEGER_free)(std::exchange(part->version, version.Release()));
    // The holder takes the old stack before the field is overwritten; otherwise the pointer to it
    // would be lost.
    AutoOpenSSLStackOf<PKCS7_RECIP_INFO> emptyRecipients(reinterpret_cast<OPENSSL_STACK*>(part->recipientinfo));
    part->recipientinfo = reinterpret_cast<STACK_OF(PKCS7_RECIP_INFO)*>(recipients.Release());
    KIV_CRYPTO(ASN1_OBJECT_free)(std::exchange(part->enc_data->content_type, contentType.Release()));
    KIV_CRYPTO(X509_ALGOR_free)(std::exchange(part->enc_data->algorithm, algorithm.Release()));
    return envelope;
}

bool EncryptedTextHasAllRecipients(STACK_OF(X509) * certificates, ConstData encrypted)
{
    const int count = X509Count(certificates);
    if (count == 0)
        return true;
    ConstDataReader reader(encrypted);
    AutoPKCS7 envelope = ReadEnvelopedDataHeader(reader);
    PKCS7_ENVELOPE* part = GetEnveloped(envelope);
    // Further recipients do no harm, but one missing certificate decides: with certificates A, B
    // and recipients B, C, A finds no match and B is not looked at.
    for (int c = 0; c < count; ++c) {
        bool found = false;
        for (int r = 0; r < RecipientCount(part) && !found; ++r)
            found = RecipientMatchesCertificate(RecipientAt(part, r), X509At(certificates, c));
        if (!found)
            return false;
    }
    return true;
}

bool PKCS7Decryptor::ContentSource::Finished() const
{
    // A kept failure counts as the end, so the broken source is not read again.
    return m_failure != nullptr || m_content == nullptr || m_content->Finished();
}

DataReader& PKCS7Decryptor::ContentSource::operator>>(Buffer& out)
{
    if (m_failure != nullptr || m_content == nullptr)
        return *this;
    try {
        *m_content >> out;
    } catch (...) {
        m_failure = std::current_exception();
        throw;
    }
    return *this;
}

void PKCS7Decryptor::ContentSource::RethrowFailure() const
{
    // The failure is not cleared here; it stays until the next Bind.
    if (m_failure != nullptr)
        std::rethrow_exception(m_failure);
}

PKCS7Decryptor::PKCS7Decryptor() = default;
PKCS7Decryptor::~PKCS7Decryptor() = default;

DataReader& PKCS7Decryptor::operator()(const std::vector<EncryptionCredentials>& credentials, DataReader& reader)
{
    // The old chain goes first, since its source is about to be bound anew. If a step below
    // throws, the chain stays empty: Finished then returns true and operator>> delivers nothing.
    m_chain = AutoBIODeque();
    m_hasLookAhead = m_ended = m_trailerRead = false;
    m_reader = &reader;

    AutoPKCS7 envelope = ReadEnvelopedDataHeader(reader);
    PKCS7_ENVELOPE* part = GetEnveloped(envelope);
    const EncryptionCredentials* chosen = nullptr;
    // The recipients' order wins: recipients B, A with credentials A, B choose B.
    for (int r = 0; r < RecipientCount(part) && chosen == nullptr; ++r)
        for (const EncryptionCredentials& candidate : credentials)
            if (RecipientMatchesCertificate(RecipientAt(part, r), candidate.Certificate())) {
                chosen = &candidate;
                break;
            }
    if (chosen == nullptr)
        throw NoMatchingRecipient();
    // The library does not refuse a key that cannot open the recipient's content key: it decrypts with a
    // random key instead (against padding oracles), which only the final block could betray. A key that is
    // not the certificate's is refused here, before anything is decrypted.
    if (chosen->PrivateKey() != nullptr && !CertificateMatchesPrivateKey(chosen->Certificate(), chosen->PrivateKey()))
        throw PKCS7DataDecodeFailed();

    // The decoder starts at the A0 80 where the header reader stopped. Binding comes before the
    // chain is built, as the chain reads through m_source. The envelope may go at return because
    // the chain holds the cipher set up with the content key.
    m_decoder(reader);
    m_source.Bind(m_decoder);
    m_chain = PKCS7DataDecode(envelope, chosen->PrivateKey(), m_source, chosen->Certificate());
    return *this;
}

bool PKCS7Decryptor::HasPending() const
{
    return m_chain.Head() != nullptr && KIV_CRYPTO(BIO_ctrl)(m_chain.Head(), BIO_CTRL_PENDING, 0, nullptr) != 0;
}

int PKCS7Decryptor::ReadChain(unsigned char* into, int length) const
{
    if (m_ended || m_chain.Head() == nullptr || length <= 0)
        return 0;
    // The failure check comes before the count is used, so bytes read in the same call as a source
    // error are not delivered.
    const int count = KIV_CRYPTO(BIO_read)(m_chain.Head(), into, length);
    // The library sees a failing source as the end of its input: what it made of that is not the content.
    m_source.RethrowFailure();
    if (count >= 1)
        return count;
    // A pause also returns 0; callers tell it from the end by m_ended still being false.
    if (KIV_CRYPTO(BIO_test_flags)(m_chain.Head(), BIO_FLAGS_SHOULD_RETRY) != 0)
        return 0;
    // The end of the cipher text: the final block must have decrypted with valid padding, or the content
    // is cut short (truncated or damaged input, or a key that does not open the envelope).
    BIO* cipher = KIV_CRYPTO(BIO_find_type)(m_chain.Head(), BIO_TYPE_CIPHER);
    if (cipher == nullptr || KIV_CRYPTO(BIO_ctrl)(cipher, BIO_C_GET_CIPHER_STATUS, 0, nullptr) <= 0)
        throw CipherFinalFailed();
    // Set only past the check, so it stands for an end whose final block decrypted.
    m_ended = true;
    return 0;
}

void PKCS7Decryptor::ReadTrailer() const
{
    // One 00 00 for each structure the header opened, read from the source itself; the content's
    // own 00 00 belongs to the decoder.
    for (int i = 0; i < 4; ++i)
        ExpectBytes(*m_reader, 0x00, 0x00);
    m_trailerRead = true;
}

bool PKCS7Decryptor::Finished() const
{
    if (m_trailerRead || m_chain.Head() == nullptr)
        return true;
    // Without this test a second call would overwrite a byte not yet delivered.
    if (m_hasLookAhead)
        return false;
    if (!m_ended) {
        unsigned char byte = 0;
        // For the content "AB" the first call keeps A and returns false; operator>> delivers A,
        // then the pending B; the next call meets the end, reads the trailer and returns true.
        if (ReadChain(&byte, 1) == 1) {
            m_lookAhead = byte;
            m_hasLookAhead = true;
            return false;
        }
        if (!m_ended)
            return false; // a pause of the source
    }
    ReadTrailer();
    return true;
}

DataReader& PKCS7Decryptor::operator>>(Buffer& out)
{
    // The look-ahead byte was read first, so it goes out before the chain is read. A full buffer
    // leaves it waiting.
    if (m_hasLookAhead && !out.Full()) {
        out.Put(m_lookAhead);
        m_hasLookAhead = false;
    }
    if (!out.Full() && HasPending()) {
        const int count = ReadChain(out.position, static_cast<int>(out.FreeSpace()));
        // ReadChain returns 0 or a positive count, so the cast cannot wrap.
        out.Advance(static_cast<unsigned>(count));
    }
    return *this;
}
