#pragma once
// Streaming decryption of PKCS#7 enveloped data written in streaming form: every enclosing structure of
// indefinite length, the encrypted content a chunked OCTET STRING. PKCS7Decryptor reads the envelope's
// header from its source, picks the credentials that match a recipient and then yields the plain content
// while the encrypted bytes are still being read; it keeps nothing of the content beyond one look-ahead
// byte, and the header elements are read one at a time.
//
// Accepted layout: 30 80, OID pkcs7-envelopedData, A0 80, 30 80, INTEGER version, SET OF RecipientInfo,
// 30 80, OID content type, AlgorithmIdentifier, A0 80 + chunks + 00 00, then 00 00 four times. A
// definite-length envelope is refused at its first byte pair.
//
// The end of the content is checked: a last cipher block that does not decrypt (truncated, damaged, or
// opened with a wrong key) throws CipherFinalFailed instead of ending the content early.

#include "core/DataReader.h"
#include "core/DebuggableException.h"
#include "crypto/ASN1IndefiniteStringDecoder.h"
#include "crypto/AutoBIO.h"
#include "crypto/EncryptionCredentials.h"
#include "crypto/OpenSSLError.h"
#include "crypto/PKCS7Object.h"

#include <exception>
#include <vector>

// None of the credentials is a recipient of the envelope: an expected condition, not a program fault.
class NoMatchingRecipient : public DebuggableException, public NonDumpableException {};
// The cipher's final block did not decrypt (bad padding or length): the content is not whole.
KIV_OPENSSL_ERROR_CLASS(CipherFinalFailed);

// The recipient's issuer name and serial number are the certificate's.
bool RecipientMatchesCertificate(PKCS7_RECIP_INFO* recipient, X509* certificate);

// Reads the header up to the encrypted content into a new enveloped-data object (version, recipient infos,
// content type and algorithm); the reader is left at the A0 80 of the content.
AutoPKCS7 ReadEnvelopedDataHeader(DataReader& reader);

// Whether every certificate of the stack is among the recipients of the envelope whose beginning the bytes
// hold; true for an empty stack without reading anything.
bool EncryptedTextHasAllRecipients(STACK_OF(X509) * certificates, ConstData encrypted);

class PKCS7Decryptor : public DataReader {
public:
    using DataReader::operator>>;

    PKCS7Decryptor();
    ~PKCS7Decryptor() override;
    PKCS7Decryptor(const PKCS7Decryptor&) = delete;
    PKCS7Decryptor& operator=(const PKCS7Decryptor&) = delete;

    // Reads the header, chooses the credentials (recipients in the order of the SET, for each the
    // credentials in the order given; NoMatchingRecipient before any content is read) and sets up the
    // decryption. Returns the decryptor as the reader of the plain content.
    DataReader& operator()(const std::vector<EncryptionCredentials>& credentials, DataReader& reader);

    void Reset() override {}
    // True once the last plain byte was delivered and the envelope's trailer (four times 00 00) was read and
    // checked; reads one byte ahead to tell the end of the content from a pause of the cipher.
    bool Finished() const override;
    // Delivers the look-ahead byte and what the cipher has; may deliver nothing while input is consumed.
    DataReader& operator>>(Buffer& out) override;

private:
    // The source as the cipher reads it: the string decoder, with its exceptions kept so that the
    // decryptor can throw them once the library has turned them into an end of data.
    class ContentSource : public DataReader {
    public:
        using DataReader::operator>>;
        void Bind(DataReader& content) { m_content = &content, m_failure = nullptr; }
        void Reset() override {}
        bool Finished() const override;
        DataReader& operator>>(Buffer& out) override;
        void RethrowFailure() const;

    private:
        DataReader* m_content = nullptr;
        mutable std::exception_ptr m_failure;
    };

    bool HasPending() const;
    // Reads through the chain. A result below 1 is the end of the content once the source's failure and
    // the cipher's final status have been checked (either throws), or a pause of the source.
    int ReadChain(unsigned char* into, int length) const;
    void ReadTrailer() const;

    DataReader* m_reader = nullptr;
    ASN1IndefiniteStringDecoder m_decoder;
    ContentSource m_source;
    AutoBIODeque m_chain;
    mutable unsigned char m_lookAhead = 0;
    mutable bool m_hasLookAhead = false;
    mutable bool m_ended = false;
    mutable bool m_trailerRead = false;
};
