#pragma once

// The response of one download attempt turned into the target's progress file. The range and length
// fields decide whether the body continues the partial file (a 206 from the resume offset) or replaces it
// from byte 0; the stated length is checked against the size the target or the state database expects and
// recorded there; a body from byte 0 is digested on the way, with the algorithm of the target's first hash
// (SHA-1 without one). A body longer than the stated length ends the attempt. File writes and the digest run on
// threads of their own, in large blocks, beside the socket reads and each other.

#include <cstdint>

#include "core/NullOr.h"
#include "crypto/OpenSSLHashReceiver.h"
#include "download/BackgroundDataReceiver.h"
#include "crypto/OpenSSLHashValue.h"
#include "download/DownloadRequestTarget.h"
#include "formats/URL.h"
#include "http/server/HTTPResponseReceiver.h"
#include "http/server/plugin/HttpHandlerBase.h"
#include "platform/FileLocation.h"
#include "platform/FileWriting.h"
#include "platform/Interruptor.h"
#include "text/ExceptionPL.h"

class DownloadState;

class BadContentRangeHeader : public ExceptionPL {
public:
    BadContentRangeHeader();
};

class BadContentLengthHeader : public ExceptionPL {
public:
    BadContentLengthHeader();
};

class RelayDownloadHttpError : public ExceptionPL {
public:
    using ExceptionPL::ExceptionPL;
};

// "Requested size {expected} does not match actual size {actual}"
class DownloadSizeMismatch : public ExceptionPL {
public:
    DownloadSizeMismatch(uint64_t expected, uint64_t actual);
};

struct ContentRange {
    uint64_t first = 0;
    uint64_t last = 0;
    uint64_t total = 0;
};

// "bytes {first}-{last}/{total}", running to the end of the file; anything else throws BadContentRangeHeader.
ContentRange ParseContentRange(ConstData value);

class RelayDownloadHttpHandler : public HttpHandlerBase {
public:
    RelayDownloadHttpHandler(const DownloadRequestTarget& target, const URL& source, const FileLocation& progressFile,
                             DownloadState& state, const Interruptor& stop, uint64_t resumeOffset);

    URL GetURL() const override { return m_source; }
    void ProcessRequestHeader(MessageReceiver&) override {}
    void ProcessResponseHeader(const UStringRef<UTF8>& header) override;
    void SetHttpStatus(unsigned long status) override;
    void SetContentLength(unsigned long long length) override { m_contentLength = length; }
    void SetHeadersProcessed() override {}
    void ReceiveStart() override;
    void Receive(ConstData data) override;
    void ReceiveEnd() override;
    void ProgressSetMessage(const UStringRef<UTF8>&) override {}
    bool GetStop() override;

    // The digest of the body when it was written from byte 0; null for a resumed file.
    NullOr<OpenSSLHashValue> GetIncrementalHash() const;
    uint64_t ResumeOffset() const { return m_resumeOffset; }

private:
    void SetDownloadSize(uint64_t length);

    DownloadRequestTarget m_target;
    URL m_source;
    FileLocation m_progressFile;
    DownloadState& m_state;
    const Interruptor& m_stop;
    NullOr<uint64_t> m_contentLength;
    NullOr<uint64_t> m_fileLength;  // the whole file's length as the source stated it
    uint64_t m_resumeOffset;
    uint64_t m_received = 0;
    ::FileWritingPath m_output;
    OpenSSLHashReceiver m_digest;
    FileDataSink m_sink;
    // Last, so that it has passed every byte on before the file and the digest go.
    BackgroundDataReceiver m_writer;
};
