#include "trust/SignedMessageMaker.h"

#include "core/Ascii.h"
#include "core/LineFlattener.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/HashAlgorithmSet.h"
#include "crypto/PKCS7Object.h"
#include "formats/MIMEType.h"

namespace {

constexpr MIMEType::Type kPKCS7Signature = 0x4018; // application/(x-)pkcs7-signature

bool IsField(ConstData name, ConstData wanted)
{
    return Ascii::EqualIgnoringCase(name, wanted);
}

} // namespace

DataReceiver& PKCS7SignatureMaker::operator()(PKCS7SignatureSet& signatures)
{
    m_signatures = &signatures;
    return *this;
}

void PKCS7SignatureMaker::Start()
{
    m_bio = NewBIO(KIV_CRYPTO(BIO_s_mem)());
    m_received = 0;
}

void PKCS7SignatureMaker::Receive(ConstData data)
{
    if (!m_bio.Get() || data.IsEmpty())
        return;
    m_received += data.Length();
    if (m_received > kMaximumSignatureBytes) {
        m_bio = AutoBIO();
        return;
    }
    m_bio.Get() << data;
}

void PKCS7SignatureMaker::ReceiveEnd()
{
    AutoBIO bio = std::move(m_bio);
    if (!bio.Get() || m_signatures == nullptr)
        return;
    AutoPKCS7 signature(KIV_CRYPTO(d2i_PKCS7_bio)(bio, nullptr));
    if (signature && IsDetachedSignature(signature))
        m_signatures->Add(std::move(signature));
    else
        KIV_CRYPTO(ERR_clear_error)(); // a signature left out is no failure of a later call
}

MessageReceiver& SignatureMaker::operator()(SignatureSet& signatures)
{
    m_signatures = &signatures;
    return *this;
}

void SignatureMaker::Start(uint64_t)
{
    m_contentType.Reset(MIMEType::other);
    m_transferEncoding.Clear();
}

DataReceiver& SignatureMaker::StartField(uint64_t, ConstData name)
{
    if (IsField(name, "content-type"))
        return m_fieldMaker(m_contentType);
    if (IsField(name, "content-transfer-encoding"))
        return m_transferEncodingFiller(m_transferEncoding);
    return DataReceiver::Ignore();
}

LineReceiver& SignatureMaker::StartBody(uint64_t)
{
    if (m_contentType.Type().value != kPKCS7Signature || m_signatures == nullptr)
        return LineReceiver::Ignore();
    return m_decoder(m_transferEncoding.Filled(), m_signature(*m_signatures));
}

SignatureSplitter::SignatureSplitter(LineReceiver& content, DataReceiver& digest, LineReceiver& signatureParts)
{
    (*this)(content, digest, signatureParts);
}

LineReceiver& SignatureSplitter::operator()(LineReceiver& content, DataReceiver& digest,
                                            LineReceiver& signatureParts)
{
    Reset();
    m_content = &content;
    m_digest = &digest;
    m_signatureParts = &signatureParts;
    return *this;
}

void SignatureSplitter::Start(uint64_t position)
{
    if (!m_firstPart) {
        m_signatureParts->Start(position);
        return;
    }
    m_content->Start(position);
    m_digest->Start();
}

void SignatureSplitter::Receive(ConstData text)
{
    if (!m_firstPart) {
        m_signatureParts->Receive(text);
        return;
    }
    m_content->Receive(text);
    m_digest->Receive(text);
}

void SignatureSplitter::ReceiveLineBreak(Range<uint64_t> lineBreak)
{
    if (!m_firstPart) {
        m_signatureParts->ReceiveLineBreak(lineBreak);
        return;
    }
    m_content->ReceiveLineBreak(lineBreak);
    m_digest->Receive(LineFlattener::crlf); // the canonical form, whatever the message used
}

void SignatureSplitter::ReceiveEnd(uint64_t position)
{
    if (!m_firstPart) {
        m_signatureParts->ReceiveEnd(position);
        return;
    }
    m_firstPart = false;
    m_content->ReceiveEnd(position);
    m_digest->ReceiveEnd();
}

SignedMessageMaker::SignedMessageMaker()
{
    InstallMIMEHashAlgorithmLookup();
}

MessageReceiver& SignedMessageMaker::operator()(LineReceiver& content, SignatureSet& signatures)
{
    m_content = &content;
    m_signatures = &signatures;
    return *this;
}

void SignedMessageMaker::Start(uint64_t)
{
    if (m_signatures != nullptr)
        m_signatures->Clear();
    m_contentType.Reset(MIMEType::other);
    m_hashes(HashAlgorithmSet());
}

DataReceiver& SignedMessageMaker::StartField(uint64_t, ConstData name)
{
    if (IsField(name, "content-type"))
        return m_fieldMaker(m_contentType);
    return DataReceiver::Ignore();
}

LineReceiver& SignedMessageMaker::StartBody(uint64_t)
{
    if (m_contentType.Type().value != MIMEType::multipartSigned || m_signatures == nullptr)
        throw NotASignedMessage();
    HashAlgorithmSet algorithms;
    for (int32_t nid : m_contentType.Micalg())
        algorithms.Insert(nid);
    m_hashes(algorithms);
    m_signatureParts(m_signatureMaker(*m_signatures));
    m_splitter(*m_content, m_hashes, m_signatureParts);
    const ConstData boundary = m_contentType.Boundary();
    return m_multipart(m_splitter, UStringRef<UTF8>(boundary.begin(), boundary.end()));
}

void SignedMessageMaker::ReceiveEnd(uint64_t)
{
    if (m_signatures != nullptr)
        m_signatures->VerifySigners(m_hashes);
}
