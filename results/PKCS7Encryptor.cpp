/*
 * Encodes the envelope by hand around a cipher stream: plain data enters m_cipherStream, cipher
 * text leaves it through m_encoder, and m_appender carries that to m_out. Start leaves four
 * elements open, which ReceiveEnd closes.
 */
#include "results/PKCS7Encryptor.h"

#include "crypto/X509Stack.h"
#include "results/ASN1Encode.h"

namespace {

void Send(DataReceiver& out, unsigned char first, unsigned char second)
{
    const unsigned char octets[2] = {first, second};
    out.Receive(ConstData(octets, sizeof octets));
}

void Send(DataReceiver& out, const SizedAutoArray<unsigned char>& der)
{
    out.Receive(ConstData(der.begin, der.Count()));
}

} // namespace

DataReceiver& PKCS7Encryptor::operator()(DataReceiver& out, STACK_OF(X509) * recipients, const EVP_CIPHER* cipher)
{
    m_out = &out;
    m_recipients = recipients;
    m_cipher = cipher;
    return *this;
}

void PKCS7Encryptor::Start()
{
    m_envelope = CreatePKCS7();
    SetType(m_envelope.Get(), NID_pkcs7_enveloped);
    SetCipher(m_envelope.Get(), m_cipher);
    for (int i = 0; i < X509Count(m_recipients); ++i)
        AddRecipient(m_envelope.Get(), X509At(m_recipients, i));
    m_encoder(m_appender(*m_out));
    // Must precede the encoding below, which reads the recipient infos and algorithm parameters
    // this call fills in.
    m_cipherStream = PKCS7DataInit(m_envelope.Get(), m_encoder);

    m_out->Start();
    PKCS7* envelope = m_envelope.Get();
    PKCS7_ENVELOPE* enveloped = envelope->d.enveloped;
    // A length octet of 0x80 means indefinite. Four such elements are opened from here: outer
    // sequence, tagged content, enveloped data and encrypted content info.
    Send(*m_out, 0x30, 0x80);
    Send(*m_out, ASN1Encode(envelope->type));
    Send(*m_out, 0xA0, 0x80);
    Send(*m_out, 0x30, 0x80);
    Send(*m_out, ASN1Encode(enveloped->version));
    Send(*m_out, ASN1EncodeSet(enveloped->recipientinfo));
    Send(*m_out, 0x30, 0x80);
    Send(*m_out, ASN1Encode(enveloped->enc_data->content_type));
    Send(*m_out, ASN1Encode(enveloped->enc_data->algorithm));
    m_encoder.Start();
}

void PKCS7Encryptor::Receive(ConstData data)
{
    m_cipherStream.Head() << data;
}

void PKCS7Encryptor::ReceiveEnd()
{
    // Makes the cipher emit its final block, which must reach the encoder before it ends.
    FlushBIO(m_cipherStream.Head());
    m_encoder.ReceiveEnd();
    for (int i = 0; i < 4; ++i)
        Send(*m_out, 0x00, 0x00);
    m_out->ReceiveEnd();
}
