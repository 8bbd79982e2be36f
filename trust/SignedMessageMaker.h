#pragma once
// SignedMessageMaker: the streaming reader of S/MIME multipart/signed messages (mastheads, site file
// lists). Fed as a MessageReceiver (behind a MessageMaker), it passes the first body part's lines unchanged
// to the caller's LineReceiver, digests that part in its canonical form (every line break CR LF, none after
// the last line) with the algorithms the "micalg" parameter names, adds every detached PKCS#7 signature of
// the later parts to the caller's SignatureSet and, at the end of the message, verifies them against the
// digests. Which verified signers are accepted is the caller's next step (SignatureSet::AuthorizeSigners).
//
// It throws only NotASignedMessage (a message of another type) and what message parsing and verification
// throw; a damaged, foreign or non-detached signature is left out without a word.

#include "core/Buffer.h"
#include "core/BufferFiller.h"
#include "core/DataReceiver.h"
#include "core/LineReceiver.h"
#include "crypto/AutoBIO.h"
#include "crypto/MultipartSigned.h"
#include "crypto/OpenSSLHashReceiver.h"
#include "crypto/PKCS7SignatureSet.h"
#include "formats/ContentTypeReceiver.h"
#include "formats/MessageMaker.h"
#include "formats/MessageReceiver.h"
#include "formats/MultipartSplitter.h"
#include "formats/StructuredFieldMaker.h"
#include "formats/TransferDecodingDataMaker.h"

#include <cstdint>

// Collects the decoded DER bytes of one signature and hands the signature to the set.
class PKCS7SignatureMaker : public DataReceiver {
public:
    // A signature part larger than this is dropped unread: no real signature comes near it.
    static constexpr uint64_t kMaximumSignatureBytes = 1u << 20;

    DataReceiver& operator()(PKCS7SignatureSet& signatures);

    using DataReceiver::Receive;
    void Start() override;
    void Receive(ConstData data) override;
    void ReceiveEnd() override;

private:
    PKCS7SignatureSet* m_signatures = nullptr;
    AutoBIO m_bio;
    uint64_t m_received = 0;
};

// One signature part: its Content-Type and Content-Transfer-Encoding fields, then the decoded body.
class SignatureMaker : public MessageReceiver {
public:
    MessageReceiver& operator()(SignatureSet& signatures);

    void Start(uint64_t position) override;
    DataReceiver& StartField(uint64_t position, ConstData name) override;
    void EndField(uint64_t) override {}
    LineReceiver& StartBody(uint64_t position) override;
    void ReceiveEnd(uint64_t) override {}

private:
    SignatureSet* m_signatures = nullptr;
    ContentTypeReceiver m_contentType;
    StructuredFieldMaker m_fieldMaker;
    // The encoding's name exactly as written; a longer one is cut.
    BufferOfSize<32> m_transferEncoding;
    BufferFiller m_transferEncodingFiller;
    PKCS7SignatureMaker m_signature;
    TransferDecodingDataMaker m_decoder;
};

// Sends the first part to the content receiver and the digester (each line break as CR LF), every later
// part to the receiver of the signature parts.
class SignatureSplitter : public LineReceiver {
public:
    SignatureSplitter() = default;
    SignatureSplitter(LineReceiver& content, DataReceiver& digest, LineReceiver& signatureParts);
    LineReceiver& operator()(LineReceiver& content, DataReceiver& digest, LineReceiver& signatureParts);
    // Back to the first part.
    void Reset() { m_firstPart = true; }

    void Start(uint64_t position) override;
    void Receive(ConstData text) override;
    void ReceiveLineBreak(Range<uint64_t> lineBreak) override;
    void ReceiveEnd(uint64_t position) override;

private:
    LineReceiver* m_content = &LineReceiver::Ignore();
    DataReceiver* m_digest = &DataReceiver::Ignore();
    LineReceiver* m_signatureParts = &LineReceiver::Ignore();
    bool m_firstPart = true;
};

class SignedMessageMaker : public MessageReceiver {
public:
    SignedMessageMaker();
    SignedMessageMaker(const SignedMessageMaker&) = delete;
    SignedMessageMaker& operator=(const SignedMessageMaker&) = delete;

    // Binds the receivers (both must outlive the message) and returns the parser to feed.
    MessageReceiver& operator()(LineReceiver& content, SignatureSet& signatures);

    void Start(uint64_t position) override;
    DataReceiver& StartField(uint64_t position, ConstData name) override;
    void EndField(uint64_t) override {}
    // NotASignedMessage unless the Content-Type is multipart/signed.
    LineReceiver& StartBody(uint64_t position) override;
    void ReceiveEnd(uint64_t position) override;

private:
    SignatureSet* m_signatures = nullptr;
    LineReceiver* m_content = &LineReceiver::Ignore();
    ContentTypeReceiver m_contentType;
    StructuredFieldMaker m_fieldMaker;
    HashSet m_hashes;
    SignatureMaker m_signatureMaker;
    MessageMaker m_signatureParts;
    SignatureSplitter m_splitter;
    MultipartSplitter m_multipart;
};
