/*
 * Pushes the masthead's bytes through a chain of receivers, from the outer signed message down to
 * the single related parts. MastheadMaker and MastheadPartLocator handle signed wrappers by
 * recursion: StartBody opens a level in MastheadNesting that feeds the inner message back to the
 * same object, and ReceiveEnd closes it. Their per-message state is therefore shared by all depths
 * and has to be reset or restored at each start and end. Signers are judged only after the whole
 * input is read, so the receivers have already been filled when ReadMasthead throws for a
 * signature, and the caller must then discard their contents.
 */
#include "site/MastheadReading.h"

#include "core/Ascii.h"
#include "core/LineMaker.h"
#include "core/RequiredValueWouldOverflow.h"
#include "crypto/NoAuthorizedSignature.h"
#include "platform/FileReading.h"
#include "site/SiteText.h"
#include "trust/SignedMessageMaker.h"

namespace {

constexpr MIMEType::Type multipartRelated = 0x5009;
constexpr MIMEType::Type imageXBMP = 0x1006;

bool IsField(ConstData name, const char* expected)
{
    return Ascii::EqualIgnoringCase(name, ConstData(expected, std::char_traits<char>::length(expected)));
}

}  // namespace

// Built from the inside out, because each stage refers to the next: splitter, remover, message
// maker, parser. The stages live on the heap, so the returned reference stays valid when the
// vector grows or a level is moved.
LineReceiver& MastheadNesting::PushSigned(MessageReceiver& parser, ConstData boundary)
{
    Level level;
    level.message = std::make_unique<MessageMaker>(parser);
    level.remover = std::make_unique<SignatureRemover>(*level.message);
    level.splitter = std::make_unique<MultipartSplitter>(*level.remover, Utf8Ref(boundary));
    levels.push_back(std::move(level));
    return *levels.back().splitter;
}

LineReceiver& MastheadNesting::PushRelated(LineReceiver& parts, ConstData boundary)
{
    Level level;
    level.splitter = std::make_unique<MultipartSplitter>(parts, Utf8Ref(boundary));
    levels.push_back(std::move(level));
    return *levels.back().splitter;
}

// ---- MastheadMaker ----

MessageReceiver& MastheadMaker::operator()(MastheadHeaderReceiver& headers, LineReceiver& parts)
{
    m_headers = &headers;
    m_parts = &parts;
    m_nesting.levels.clear();
    m_contentType.Reset(MIMEType::textPlain);
    m_type = MIMEType::textPlain;
    m_headers->Reset();
    return *this;
}

// Runs again for the message inside a signed wrapper. The reset drops the wrapper's own fields, so
// only those of the innermost message remain.
void MastheadMaker::Start(uint64_t)
{
    m_contentType.Reset(MIMEType::textPlain);
    m_headers->Reset();
}

DataReceiver& MastheadMaker::StartField(uint64_t position, ConstData name)
{
    if (IsField(name, "content-type"))
        return m_fieldParser(m_contentType);
    return m_headers->StartField(position, name);
}

LineReceiver& MastheadMaker::StartBody(uint64_t)
{
    // Kept apart from m_contentType, which the next nested Start resets, because ReceiveEnd needs
    // the type. A message without a Content-Type counts as text/plain and ends in NotAMasthead.
    m_type = m_contentType.Type();
    if (m_type.value == multipartRelated) {
        if (!Ascii::EqualIgnoringCase(m_contentType.TypeParameter(), ConstData("Application/x-Cadrel-Site-Masthead")))
            throw NotAMasthead();
        return m_nesting.PushRelated(*m_parts, m_contentType.Boundary());
    }
    if (m_type.value == MIMEType::multipartSigned)
        return m_nesting.PushSigned(*this, m_contentType.Boundary());
    throw NotAMasthead();
}

void MastheadMaker::ReceiveEnd(uint64_t)
{
    // Inner messages end first. With a related body inside one wrapper, the first call pops the
    // related level and the second the wrapper's. The popped level is the one this message's
    // StartBody pushed, never the one whose message maker is making the call.
    if ((m_type.value == multipartRelated || m_type.value == MIMEType::multipartSigned) && !m_nesting.levels.empty())
        m_nesting.Pop();
    // Whatever encloses the message just ended can only be a signed wrapper, so its type is
    // restored for the next call.
    m_type = MIMEType::multipartSigned;
}

// ---- MastheadPartLocator ----

void MastheadPartLocator::ContentIDFiller::Receive(ConstData data)
{
    // Appends, since a value may come in several pieces; once the buffer is full the rest is
    // dropped.
    for (unsigned i = 0; i < data.Length() && !m_id.Full(); ++i) {
        unsigned char c = data[i];
        m_id.Put(c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c);
    }
}

MessageReceiver& MastheadPartLocator::operator()(MastheadPartSet& parts)
{
    m_parts = &parts;
    m_nesting.levels.clear();
    parts = MastheadPartSet();
    m_contentID.Clear();
    m_type = MIMEType::textPlain;
    return *this;
}

// The content ID is not cleared here, so an ID on a signed wrapper still names the part inside
// unless that part has its own.
void MastheadPartLocator::Start(uint64_t) { m_contentType.Reset(MIMEType::textPlain); }

DataReceiver& MastheadPartLocator::StartField(uint64_t, ConstData name)
{
    if (IsField(name, "content-type"))
        return m_fieldParser(m_contentType);
    if (IsField(name, "content-id"))
        return m_idFiller;
    return DataReceiver::Ignore();
}

LineReceiver& MastheadPartLocator::StartBody(uint64_t position)
{
    m_type = m_contentType.Type();
    if (m_type.value == MIMEType::multipartSigned)
        return m_nesting.PushSigned(*this, m_contentType.Boundary());
    // Only positions are recorded; the body bytes themselves are ignored.
    m_bodyStart = position;
    return LineReceiver::Ignore();
}

void MastheadPartLocator::ReceiveEnd(uint64_t position)
{
    // Both ends are checked before the narrowing casts, which would otherwise wrap positions of 4
    // GiB and above.
    if (m_bodyStart > 0xFFFFFFFFull || position > 0xFFFFFFFFull)
        throw RequiredValueWouldOverflow();
    const Range<uint32_t> range{static_cast<uint32_t>(m_bodyStart), static_cast<uint32_t>(position)};
    const ConstData id = TrimAsciiWhitespace(m_contentID.Filled());
    // A plain part with any other ID, or none, is the description: a body from 1200 to 1500 gives
    // {1200, 1500}. A later part of the same kind replaces the earlier range.
    if (m_type.value == MIMEType::textPlain) {
        if (Ascii::EqualIgnoringCase(id, OperatorListContentID()))
            m_parts->operatorList = range;
        else if (Ascii::EqualIgnoringCase(id, EncryptionCertificateContentID()))
            m_parts->encryptionCertificate = range;
        else
            m_parts->description = range;
    } else if (m_type.value == imageXBMP) {
        m_parts->icon = range;
    } else if (m_type.value == MIMEType::multipartSigned && !m_nesting.levels.empty()) {
        m_nesting.Pop();
    }
    // Without this, a following part that has no Content-ID would inherit this one's.
    m_contentID.Clear();
    m_type = MIMEType::multipartSigned;
}

// ---- ReadMasthead ----

void ReadMasthead(DataReader& source, MastheadHeaderReceiver& headers, MessageReceiver& parts,
                  SignatureSet& signatures, const SignatureAcceptancePolicy& policy)
{
    // Each maker takes the next receiver by reference, so the innermost is created first and
    // destroyed last.
    auto partMessage = std::make_unique<MessageMaker>(parts);
    auto maker = std::make_unique<MastheadMaker>();
    auto content = std::make_unique<MessageMaker>((*maker)(headers, *partMessage));
    auto signedMaker = std::make_unique<SignedMessageMaker>();
    auto outer = std::make_unique<MessageMaker>((*signedMaker)(*content, signatures));
    ReadReader(source, static_cast<LineReceiver&>(*outer));
    // A signature whose digest does not match verifies no signer: that is NoVerifiedSignature, whatever
    // failure the set kept.
    if (signatures.VerifiedSignerCount() == 0)
        throw NoVerifiedSignature();
    // Has to follow the read: a policy such as MastheadSignaturePolicy compares certificates with
    // header fields that are complete only now.
    signatures.AuthorizeSigners(policy);
    signatures.ThrowAuthorizationError();
}

void ReadMasthead(const FileLocation& source, MastheadHeaderReceiver& headers, MessageReceiver& parts,
                  SignatureSet& signatures, const SignatureAcceptancePolicy& policy)
{
    FileReadingPath path(source, false);
    FileReader reader(path, 0);
    ReadMasthead(reader, headers, parts, signatures, policy);
}

void ReadMasthead(const std::string& bytes, MastheadHeaderReceiver& headers, MessageReceiver& parts,
                  SignatureSet& signatures, const SignatureAcceptancePolicy& policy)
{
    ConstDataReader reader(BytesOf(bytes));
    ReadMasthead(reader, headers, parts, signatures, policy);
}

void ReadMasthead(const UStringRef<UTF8>& bytes, MastheadHeaderReceiver& headers, MessageReceiver& parts,
                  SignatureSet& signatures, const SignatureAcceptancePolicy& policy)
{
    ConstDataReader reader(BytesOf(bytes));
    ReadMasthead(reader, headers, parts, signatures, policy);
}
