#pragma once
// "##SE001" documents: the signature, then the payload as streamed PKCS#7 enveloped data for one recipient
// certificate (results/PKCS7Encryptor.h). EncryptedFileReader checks the signature and yields the payload
// through the streaming decryptor.

#include "core/DataAppender.h"
#include "crypto/EncryptionCredentials.h"
#include "crypto/PKCS7Decryptor.h"
#include "crypto/X509Stack.h"
#include "results/PKCS7Encryptor.h"

#include <vector>

class EncryptedFileWriter : public DataReceiver {
public:
    // The writer takes its own reference to the certificate; the cipher is borrowed.
    DataReceiver& operator()(DataReceiver& out, X509* recipient, const EVP_CIPHER* cipher);

    using DataReceiver::Receive;
    void Start() override;
    void Receive(ConstData data) override;
    void ReceiveEnd() override;

private:
    AutoX509Stack m_recipients;
    PKCS7Encryptor m_encryptor;
    DataAppender m_appender;
    DataReceiver* m_out = nullptr;
    DataReceiver* m_plain = nullptr;
};

class EncryptedFileReader : public PKCS7Decryptor {
public:
    // Reads 8 bytes (NoMoreData when the input ends first); FormatError unless they are the signature.
    // The decryptor's own failures reach the caller unchanged.
    DataReader& operator()(const std::vector<EncryptionCredentials>& credentials, DataReader& in);
};
