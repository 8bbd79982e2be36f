#pragma once
// multipart/signed messages (S/MIME, as mastheads are published): MultipartSignedSplitter turns the push
// stream of such a message into calls on a MultipartSignedReceiver, one announcing the signed part with
// the digest algorithms its "micalg" parameter names and one for the signature part. It neither digests
// nor verifies: the receiver decides what to do with each part.

#include "core/ConstData.h"
#include "core/LineReceiver.h"
#include "crypto/HashAlgorithmSet.h"
#include "crypto/NoAuthorizedSignature.h"
#include "formats/ContentTypeReceiver.h"
#include "formats/MessageReceiver.h"
#include "formats/MultipartBoundaryMaker.h"
#include "formats/MultipartBoundaryReceiver.h"
#include "formats/MultipartReceiver.h"
#include "formats/StructuredFieldMaker.h"

// The message's type is not multipart/signed.
class NotASignedMessage : public NoVerifiedSignature {};

class MultipartSignedReceiver {
public:
    virtual ~MultipartSignedReceiver() = default;
    virtual void Start() {}
    // The receiver of the signed part's lines.
    virtual LineReceiver& StartSignedPart(HashAlgorithmSet algorithms);
    // The receiver of the signature part's lines (and of any further part's).
    virtual LineReceiver& StartSignaturePart();
    virtual void ReceiveEnd() {}
};

// Hands the signed part to one line receiver and drops the signature unread.
class MultipartSignedSignatureIgnorer : public MultipartSignedReceiver {
public:
    MultipartSignedSignatureIgnorer() = default;
    explicit MultipartSignedSignatureIgnorer(LineReceiver& signedPart) : m_signedPart(&signedPart) {}
    MultipartSignedReceiver& operator()(LineReceiver& signedPart);
    LineReceiver& StartSignedPart(HashAlgorithmSet algorithms) override;

private:
    LineReceiver* m_signedPart = &LineReceiver::Ignore();
};

// The parts of a multipart/signed body: the first is the signed part, every later one a signature part.
class MultipartSignedMaker : public MultipartReceiver {
public:
    MultipartReceiver& operator()(MultipartSignedReceiver& receiver, const HashAlgorithmSet& algorithms);
    void Start(uint64_t position) override;
    LineReceiver& StartPart(uint64_t position) override;
    void EndPart(uint64_t position) override;
    void ReceiveEnd(uint64_t position) override;

private:
    MultipartSignedReceiver* m_receiver = nullptr;
    HashAlgorithmSet m_algorithms;
    bool m_firstPart = true;
};

// Cuts a multipart body at its boundary lines into parts for a MultipartReceiver; the preamble and the
// epilogue are dropped.
class MultipartMaker : public MultipartBoundaryReceiver {
public:
    // Binds the receiver and returns the boundary finder to feed the body's lines into.
    LineReceiver& operator()(ConstData boundary, MultipartReceiver& receiver);

    void Start(uint64_t position) override;
    void Receive(ConstData data) override;
    void ReceiveLineBreak(Range<uint64_t> lineBreak) override;
    void ReceiveBoundary(Range<uint64_t> boundaryLine) override;
    void ReceiveFinalBoundary(Range<uint64_t> boundaryLine) override;
    void ReceiveEnd(uint64_t position) override;

private:
    void EndSection(uint64_t position);
    void StartSection(LineReceiver& section, bool bodyPart, uint64_t position);

    MultipartReceiver* m_receiver = nullptr;
    MultipartBoundaryMaker m_boundaryFinder;
    LineReceiver* m_section = nullptr;
    bool m_bodyPart = false;
};

class MultipartSignedSplitter : public MessageReceiver {
public:
    MultipartSignedSplitter();
    MessageReceiver& operator()(MultipartSignedReceiver& receiver);

    void Start(uint64_t position) override;
    DataReceiver& StartField(uint64_t position, ConstData name) override;
    void EndField(uint64_t) override {}
    // NotASignedMessage unless the Content-Type was multipart/signed.
    LineReceiver& StartBody(uint64_t position) override;
    void ReceiveEnd(uint64_t) override {}

private:
    MultipartSignedReceiver* m_receiver = nullptr;
    ContentTypeReceiver m_contentType;
    StructuredFieldMaker m_fieldMaker;
    MultipartSignedMaker m_signedMaker;
    MultipartMaker m_multipartMaker;
};

// Lets the MIME layer turn "micalg" names into digest NIDs (the splitter installs it itself).
void InstallMIMEHashAlgorithmLookup();
