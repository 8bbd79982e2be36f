/*
 * Puts the file signature in front of an enveloped payload, and on reading refuses input without
 * it before any decryption is set up. operator() must come before Start, because it sets both
 * receivers that the stream calls use.
 */
#include "results/EncryptedFileWriter.h"

#include "formats/FormatError.h"
#include "results/ResultFileSignatures.h"

DataReceiver& EncryptedFileWriter::operator()(DataReceiver& out, X509* recipient, const EVP_CIPHER* cipher)
{
    m_out = &out;
    m_recipients = CreateX509Stack();
    PushX509(m_recipients, recipient);
    m_plain = &m_encryptor(m_appender(out), m_recipients.Get(), cipher);
    return *this;
}

void EncryptedFileWriter::Start()
{
    m_out->Start();
    m_out->Receive(EncryptedFileSignature());
    // The signature must be out first, because the encryptor sends its envelope header from its
    // own Start.
    m_plain->Start();
}

void EncryptedFileWriter::Receive(ConstData data)
{
    m_plain->Receive(data);
}

void EncryptedFileWriter::ReceiveEnd()
{
    m_plain->ReceiveEnd();
    m_out->ReceiveEnd();
}

DataReader& EncryptedFileReader::operator()(const std::vector<EncryptionCredentials>& credentials, DataReader& in)
{
    unsigned char signature[resultFileSignatureSize];
    in >> Data(signature, signature + sizeof signature);
    if (!ConstData(signature, sizeof signature).StartsWith(EncryptedFileSignature()))
        throw FormatError();
    return PKCS7Decryptor::operator()(credentials, in);
}
