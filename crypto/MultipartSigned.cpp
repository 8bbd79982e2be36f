/*
 * Passes a message down a chain of receivers. The splitter collects the Content-Type while header
 * fields arrive, and at the body it joins the boundary finder to MultipartMaker, which cuts
 * sections, and that to MultipartSignedMaker, which tells the signed part from the rest. Receivers
 * are held by pointer, so they must outlive the message, and each call operator must bind one
 * before Start.
 */
#include "crypto/MultipartSigned.h"

#include "core/Ascii.h"
#include "crypto/HashAlgorithmNames.h"
#include "formats/HashAlgorithmNameLookup.h"

LineReceiver& MultipartSignedReceiver::StartSignedPart(HashAlgorithmSet)
{
    return LineReceiver::Ignore();
}

LineReceiver& MultipartSignedReceiver::StartSignaturePart()
{
    return LineReceiver::Ignore();
}

MultipartSignedReceiver& MultipartSignedSignatureIgnorer::operator()(LineReceiver& signedPart)
{
    m_signedPart = &signedPart;
    return *this;
}

LineReceiver& MultipartSignedSignatureIgnorer::StartSignedPart(HashAlgorithmSet)
{
    return *m_signedPart;
}

MultipartReceiver& MultipartSignedMaker::operator()(MultipartSignedReceiver& receiver,
                                                    const HashAlgorithmSet& algorithms)
{
    m_receiver = &receiver;
    // Copied, because the caller's set is a local of StartBody and is gone before the parts
    // arrive.
    m_algorithms = algorithms;
    return *this;
}

void MultipartSignedMaker::Start(uint64_t)
{
    m_firstPart = true;
    m_receiver->Start();
}

LineReceiver& MultipartSignedMaker::StartPart(uint64_t)
{
    return m_firstPart ? m_receiver->StartSignedPart(m_algorithms) : m_receiver->StartSignaturePart();
}

void MultipartSignedMaker::EndPart(uint64_t)
{
    // Cleared at the end of a part, so StartPart still sees true for the first one. Three parts in
    // a row start as signed, signature, signature.
    m_firstPart = false;
}

void MultipartSignedMaker::ReceiveEnd(uint64_t)
{
    m_receiver->ReceiveEnd();
}

LineReceiver& MultipartMaker::operator()(ConstData boundary, MultipartReceiver& receiver)
{
    m_receiver = &receiver;
    // Forgets a section left open by an earlier body that was broken off.
    m_section = nullptr;
    m_bodyPart = false;
    return m_boundaryFinder(boundary, *this);
}

void MultipartMaker::StartSection(LineReceiver& section, bool bodyPart, uint64_t position)
{
    m_section = &section;
    m_bodyPart = bodyPart;
    m_section->Start(position);
}

void MultipartMaker::EndSection(uint64_t position)
{
    if (m_section == nullptr)
        return;
    LineReceiver* section = m_section;
    const bool bodyPart = m_bodyPart;
    // The fields are cleared before calling out, so a section whose ReceiveEnd throws cannot be
    // ended a second time.
    m_section = nullptr;
    m_bodyPart = false;
    section->ReceiveEnd(position);
    // Only real parts are reported. Reporting the preamble's end would clear m_firstPart and make
    // the signed part look like a signature.
    if (bodyPart)
        m_receiver->EndPart(position);
}

void MultipartMaker::Start(uint64_t position)
{
    m_bodyPart = false;
    m_receiver->Start(position);
    StartSection(LineReceiver::Ignore(), false, position); // the preamble
}

void MultipartMaker::Receive(ConstData data)
{
    if (m_section != nullptr)
        m_section->Receive(data);
}

void MultipartMaker::ReceiveLineBreak(Range<uint64_t> lineBreak)
{
    if (m_section != nullptr)
        m_section->ReceiveLineBreak(lineBreak);
}

void MultipartMaker::ReceiveBoundary(Range<uint64_t> boundaryLine)
{
    // The boundary line belongs to neither neighbour: for a line spanning 100 to 120, the old
    // section ends at 100 and the new part starts at 120.
    EndSection(boundaryLine.begin);
    LineReceiver& part = m_receiver->StartPart(boundaryLine.end);
    StartSection(part, true, boundaryLine.end);
}

void MultipartMaker::ReceiveFinalBoundary(Range<uint64_t> boundaryLine)
{
    EndSection(boundaryLine.begin);
    StartSection(LineReceiver::Ignore(), false, boundaryLine.end); // the epilogue
}

void MultipartMaker::ReceiveEnd(uint64_t position)
{
    // Closes the epilogue, or a part still open when the body stops without a final boundary; that
    // part gets its EndPart before the receiver's ReceiveEnd.
    EndSection(position);
    m_receiver->ReceiveEnd(position);
}

MultipartSignedSplitter::MultipartSignedSplitter()
{
    // Installed on construction, so "micalg" names can be looked up before this splitter parses
    // any field.
    InstallMIMEHashAlgorithmLookup();
}

MessageReceiver& MultipartSignedSplitter::operator()(MultipartSignedReceiver& receiver)
{
    m_receiver = &receiver;
    return *this;
}

void MultipartSignedSplitter::Start(uint64_t)
{
    // Drops the previous message's type, so a message without a Content-Type is refused in
    // StartBody.
    m_contentType.Reset(MIMEType::other);
}

DataReceiver& MultipartSignedSplitter::StartField(uint64_t, ConstData name)
{
    if (Ascii::EqualIgnoringCase(name, ConstData("content-type")))
        return m_fieldMaker(m_contentType);
    return DataReceiver::Ignore();
}

LineReceiver& MultipartSignedSplitter::StartBody(uint64_t)
{
    // The check waits until here because the header fields are complete only when the body starts.
    if (m_contentType.Type().value != MIMEType::multipartSigned)
        throw NotASignedMessage();
    HashAlgorithmSet algorithms;
    // Repeated algorithms collapse into one, and a 0 is dropped by Insert.
    for (int32_t nid : m_contentType.Micalg())
        algorithms.Insert(nid);
    return m_multipartMaker(m_contentType.Boundary(), m_signedMaker(*m_receiver, algorithms));
}

void InstallMIMEHashAlgorithmLookup()
{
    SetHashAlgorithmNIDLookup(&LookupHashAlgorithmNID);
}
