#include "site/FileListReading.h"

#include "core/StackFull.h"
#include "crypto/NoAuthorizedSignature.h"
#include "formats/PutEntireField.h"
#include "site/FileListErrors.h"
#include "site/SiteText.h"

namespace {

bool IsContentType(ConstData name)
{
    static const char expected[] = "content-type";
    if (name.Length() != sizeof expected - 1)
        return false;
    for (unsigned i = 0; i < name.Length(); ++i) {
        unsigned char c = name[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        if (c != static_cast<unsigned char>(expected[i]))
            return false;
    }
    return true;
}

}  // namespace

// ---- FileListPartMaker ----

DataReceiver& FileListPartMaker::StartField(uint64_t, ConstData name)
{
    if (IsContentType(name))
        return m_fieldParser(m_contentType);
    return DataReceiver::Ignore();
}

LineReceiver& FileListPartMaker::StartBody(uint64_t)
{
    return m_contentType.Type().value == MIMEType::textPlain ? *m_entryLines : LineReceiver::Ignore();
}

// ---- FileListMaker ----

MessageReceiver& FileListMaker::operator()(FileListReceiver& receiver)
{
    m_receiver = &receiver;
    m_contentType.Reset(MIMEType::textPlain);
    m_levels.clear();
    m_headerMaker(m_headers);
    m_headerMaker.Reset();
    return *this;
}

void FileListMaker::Start(uint64_t)
{
    m_contentType.Reset(MIMEType::textPlain);
    // Header fields of an enclosing level do not reach a wrapped message.
    m_headerMaker.Reset();
    m_levels.emplace_back();
}

DataReceiver& FileListMaker::StartField(uint64_t position, ConstData name)
{
    if (IsContentType(name))
        return m_fieldParser(m_contentType);
    return m_headerMaker.StartField(position, name);
}

LineReceiver& FileListMaker::StartBody(uint64_t)
{
    Level& level = m_levels.back();
    level.type = m_contentType.Type();
    const UStringRef<UTF8> boundary = Utf8Ref(m_contentType.Boundary());
    if (level.type.value == MIMEType::multipartSigned) {
        level.message = std::make_unique<MessageMaker>(*this);
        level.remover = std::make_unique<SignatureRemover>(*level.message);
        level.splitter = std::make_unique<MultipartSplitter>(*level.remover, boundary);
        return *level.splitter;
    }
    if (level.type.value == MIMEType::multipartXDirectory) {
        m_receiver->Start(m_headers);
        LineReceiver& entries = m_entryMaker(*m_receiver);
        m_partMessage(m_partMaker(entries));
        level.splitter = std::make_unique<MultipartSplitter>(m_partMessage, boundary);
        return *level.splitter;
    }
    throw NotAFileList();
}

void FileListMaker::ReceiveEnd(uint64_t)
{
    if (m_levels.empty())
        return;
    if (m_levels.back().type.value == MIMEType::multipartXDirectory)
        m_receiver->ReceiveEnd();
    m_levels.pop_back();
}

// ---- MultipartFileListMaker ----

void MultipartFileListMaker::Bind(FileListReceiver& receiver)
{
    m_receiver = &receiver;
    m_leaf = nullptr;
    m_depth = 0;
    m_mixed.clear();
    m_merger.Reset();
}

MessageReceiver& MultipartFileListMaker::operator()(const SignatureAcceptancePolicy& policy,
                                                    FileListReceiver& receiver)
{
    Bind(receiver);
    m_policy = &policy;
    m_activeHeaders = nullptr;
    return *this;
}

MessageReceiver& MultipartFileListMaker::operator()(FileListReceiver& receiver)
{
    Bind(receiver);
    m_policy = nullptr;
    m_headerMaker(m_headers);
    m_activeHeaders = &m_headerMaker;
    m_headerMaker.Reset();
    return *this;
}

void MultipartFileListMaker::Start(uint64_t)
{
    m_capturedContentType.Clear();
    m_contentType.Reset(MIMEType::textPlain);
    if (m_activeHeaders)
        m_activeHeaders->Reset();
    ++m_depth;
}

void MultipartFileListMaker::ContentTypeTee::Start()
{
    m_owner.m_capturedContentType.Clear();
    m_owner.m_fieldParser(m_owner.m_contentType).Start();
}

void MultipartFileListMaker::ContentTypeTee::Receive(ConstData data)
{
    m_owner.m_capturedContentType << data;
    m_owner.m_fieldParser.Receive(data);
}

void MultipartFileListMaker::ContentTypeTee::ReceiveEnd() { m_owner.m_fieldParser.ReceiveEnd(); }

DataReceiver& MultipartFileListMaker::StartField(uint64_t position, ConstData name)
{
    if (IsContentType(name))
        return m_tee;
    if (m_activeHeaders)
        return m_activeHeaders->StartField(position, name);
    return DataReceiver::Ignore();
}

LineReceiver& MultipartFileListMaker::StartBody(uint64_t position)
{
    if (m_contentType.Type().value == MIMEType::multipartMixed) {
        if (m_mixed.size() >= maxMixedLevels)
            throw StackFull();
        MixedLevel level;
        level.message = std::make_unique<MessageMaker>(*this);
        level.splitter = std::make_unique<MultipartSplitter>(*level.message, Utf8Ref(m_contentType.Boundary()));
        m_mixed.push_back(std::move(level));
        return *m_mixed.back().splitter;
    }
    m_signatures.Clear();
    MessageReceiver& list = m_listMaker(m_merger.StartLeafList());
    // Checked: the list arrives as the signed content of a message whose signatures are verified at its end.
    MessageReceiver& leaf = m_policy ? m_signedMaker(m_signedContent(list), m_signatures) : list;
    m_leaf = &leaf;
    leaf.Start(position);
    if (!m_policy)
        m_listMaker.SetHeaders(m_headers);
    PutEntireField(leaf, ConstData("content-type"), m_capturedContentType.Filled());
    return leaf.StartBody(position);
}

void MultipartFileListMaker::ReceiveEnd(uint64_t position)
{
    if (m_leaf) {
        m_leaf->ReceiveEnd(position);
        if (m_policy) {
            if (m_signatures.VerifiedSignerCount() == 0)
                throw NoVerifiedSignature();
            m_signatures.AuthorizeSigners(*m_policy);
            m_signatures.ThrowAuthorizationError();
            m_signatures.Clear();
        }
        m_leaf = nullptr;
    } else if (!m_mixed.empty()) {
        m_mixed.pop_back();
    }
    if (m_depth != 0 && --m_depth == 0)
        m_merger.PutMergedFileList(*m_receiver);
}
