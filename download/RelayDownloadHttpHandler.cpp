#include "download/RelayDownloadHttpHandler.h"

#include <string>

#include <openssl/obj_mac.h>

#include "core/AsciiNumerals.h"
#include "download/DownloadState.h"
#include "http/client/HttpHandler.h"
#include "http/client/UnexpectedHTTPResponse.h"
#include "http/server/HTTPResponse.h"
#include "http/server/HTTPText.h"
#include "logging/MakeDiagnosticMessage.h"

namespace {

ConstData Bytes(const UStringRef<UTF8>& text) { return ConstData(text.begin(), text.end()); }

bool ReadDecimal(ConstData text, uint64_t& value)
{
    return TryReadAsciiDecimalNumeral(text, value) == ReadNumeralResult::success;
}

}  // namespace

BadContentRangeHeader::BadContentRangeHeader() : ExceptionPL(U8("Received bad content-range header from server")) {}

BadContentLengthHeader::BadContentLengthHeader() : ExceptionPL(U8("Received bad content-length header from server")) {}

DownloadSizeMismatch::DownloadSizeMismatch(uint64_t expected, uint64_t actual)
    : ExceptionPL(HTTPText::Ref("Requested size " + std::to_string(expected) + " does not match actual size " +
                       std::to_string(actual)))
{
}

ContentRange ParseContentRange(ConstData value)
{
    const std::string text(value.Chars(), static_cast<size_t>(value.end() - value.begin()));
    if (text.compare(0, 6, "bytes ") != 0 || text.size() == 6)
        throw BadContentRangeHeader();
    const size_t dash = text.find('-', 6);
    if (dash == std::string::npos)
        throw BadContentRangeHeader();
    const size_t slash = text.find('/', dash + 1);
    if (slash == std::string::npos)
        throw BadContentRangeHeader();
    ContentRange range;
    const char* base = text.data();
    if (!ReadDecimal(ConstData(base + 6, base + dash), range.first) ||
        !ReadDecimal(ConstData(base + dash + 1, base + slash), range.last) ||
        !ReadDecimal(ConstData(base + slash + 1, base + text.size()), range.total))
        throw BadContentRangeHeader();
    if (range.last + 1 != range.total || range.first > range.last)
        throw BadContentRangeHeader();
    return range;
}

RelayDownloadHttpHandler::RelayDownloadHttpHandler(const DownloadRequestTarget& target, const URL& source,
                                                   const FileLocation& progressFile, DownloadState& state,
                                                   const Interruptor& stop, uint64_t resumeOffset)
    : m_target(target), m_source(source), m_progressFile(progressFile), m_state(state), m_stop(stop),
      m_resumeOffset(resumeOffset)
{
}

void RelayDownloadHttpHandler::SetHttpStatus(unsigned long status)
{
    if (status != 200 && status != 206) {
        const auto code = static_cast<HTTP::StatusCode>(status);
        throw UnexpectedHTTPResponse(code, ReasonPhrase(code));
    }
}

void RelayDownloadHttpHandler::ProcessResponseHeader(const UStringRef<UTF8>& header)
{
    const UStringRef<UTF8> range = HttpHandler::FindHeaderValue(header, U8("content-range:"));
    const UStringRef<UTF8> serviceLength =
        HttpHandler::FindHeaderValue(header, U8("x-kiv-downloadservice-contentlength:"));
    if (range.SizeInUnits() != 0) {
        const ContentRange parsed = ParseContentRange(Bytes(range));
        if (parsed.first != m_resumeOffset)
            throw BadContentRangeHeader();
        SetDownloadSize(parsed.total);
    } else if (serviceLength.SizeInUnits() != 0) {
        uint64_t length = 0;
        if (!ReadDecimal(Bytes(serviceLength), length))
            throw BadContentLengthHeader();
        m_resumeOffset = 0;
        m_contentLength = length;
        SetDownloadSize(length);
    } else {
        m_resumeOffset = 0;
        if (!m_contentLength.IsNull())
            SetDownloadSize(m_contentLength.Value());
    }
    SetSendBackChannelFlag(HttpHandler::FindHeaderValue(header, U8("x-kiv-sendbackchannel:")).SizeInUnits() != 0);
}

void RelayDownloadHttpHandler::SetDownloadSize(uint64_t length)
{
    if (m_target.IsURLRequest())
        return;
    NullOr<uint64_t> expected;
    if (m_target.IsDynamic())
        expected = m_target.GetSize();
    else
        expected = m_state.GetSize(m_target.GetActionID().Value(), m_target.GetIndex().Value());
    if (!expected.IsNull() && expected.Value() != length)
        throw DownloadSizeMismatch(expected.Value(), length);
    // With a stored size the source's length is that size (checked above), and the progress report takes the
    // size first. Each write is a commit of its own, in turn with every other download's: for many small files
    // those commits were most of the time.
    if (m_target.IsIndexed() && expected.IsNull())
        m_state.SetContentLength(m_target.GetActionID().Value(), m_target.GetIndex().Value(), length);
    m_fileLength = length;
}

void RelayDownloadHttpHandler::ReceiveStart()
{
    try {
        if (m_resumeOffset != 0) {
            m_output.OpenExisting(m_progressFile);
            m_writer(m_sink(m_output, m_resumeOffset));
        } else {
            m_output.OpenNewOrAsNew(m_progressFile);
            int32_t nid = NID_sha1;
            if (!m_target.GetHashes().empty()) {
                const OpenSSLHashValue& first = m_target.GetHashes().front();
                if (first.HasData() && first.HasAlgorithm())
                    nid = first.AlgorithmOrZero();
            }
            m_writer(m_sink(m_output, 0), m_digest(nid));
        }
    } catch (...) {
        throw RelayDownloadHttpError(HTTPText::Ref("Unable to open progress file: " + HTTPText::Std(MakeDiagnosticMessage().Ref())));
    }
    m_writer.Start();
}

void RelayDownloadHttpHandler::Receive(ConstData data)
{
    m_received += static_cast<uint64_t>(data.end() - data.begin());
    // A body that runs past the stated length is not the file that was asked for.
    if (!m_fileLength.IsNull() && m_resumeOffset + m_received > m_fileLength.Value())
        throw DownloadSizeMismatch(m_fileLength.Value(), m_resumeOffset + m_received);
    m_writer.Receive(data);
}

void RelayDownloadHttpHandler::ReceiveEnd()
{
    m_writer.ReceiveEnd();
    m_output.Close();
}

bool RelayDownloadHttpHandler::GetStop()
{
    m_stop.ThrowOnStopRequest();
    return false;
}

NullOr<OpenSSLHashValue> RelayDownloadHttpHandler::GetIncrementalHash() const
{
    if (m_resumeOffset != 0)
        return NullOr<OpenSSLHashValue>();
    return NullOr<OpenSSLHashValue>(m_digest.Value());
}
