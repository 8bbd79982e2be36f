#pragma once

// Raw header hooks of gather requests, which speak to the parent with plain text blocks of header lines.
// HeaderHandler appends its request lines (download throttling, dynamic throttling, User-Agent) to a text
// block before the request and reads status, content length and the send-back-channel marker out of the
// response head afterwards. HeaderHandlerResponseReceiver rebuilds the response head as one block
// ("http/1.0 {code} {phrase}", the fields as received, an empty line; CR LF line ends), hands it to the
// handler at the start of the body, and writes the body into a file (or only counts it).

#include <cstdint>

#include "http/server/HTTPResponseReceiver.h"
#include "platform/FileLocation.h"
#include "platform/FileReading.h"
#include "platform/FileWriting.h"
#include "text/CopiedUString.h"
#include "text/UStringAppender.h"

class HeaderHandler {
public:
    HeaderHandler() = default;
    virtual ~HeaderHandler() = default;

    // Exact, case-sensitive searches of "content-length:", "http/" and "x-kiv-sendbackchannel:".
    virtual void ProcessResponseHeader(const UStringRef<UTF8>& header);
    // Appends the request lines; never clears the block.
    virtual void ProcessRequestHeader(CopiedUString<UTF8>& block);
    virtual void AddSocketAddress(CopiedUString<UTF8>&, int) {}

    bool lengthUnusable = false;
    uint64_t contentLength = 0;
    CopiedUString<UTF8> applicationName{U8("Tavrix KIVGather")};
    void (*lengthCallback)(uint64_t) = nullptr;
    uint32_t statusCode = 0;
    uint32_t bytesPerSecond = 0;
    bool dynamicThrottling = false;
    uint32_t dynamicMaximum = 0;
    uint32_t dynamicMinimum = 0;
    uint32_t dynamicPercentage = 0;
    CopiedUString<UTF8> throttleGroup;
    bool sendBackChannel = false;
};

class HeaderHandlerResponseReceiver : public HTTPResponseReceiver {
public:
    // An empty location only counts the body.
    HeaderHandlerResponseReceiver(HeaderHandler& handler, const FileLocation& file);
    HeaderHandlerResponseReceiver(const HeaderHandlerResponseReceiver&) = delete;
    HeaderHandlerResponseReceiver& operator=(const HeaderHandlerResponseReceiver&) = delete;

    void Start(HTTP::StatusCode status, const UStringRef<UTF8>& reason) override;
    DataReceiver& StartField(const UStringRef<UTF8>& name) override;
    void EndField() override;
    // Calls the handler, then creates or empties the file: a request that fails earlier leaves it as it was.
    DataReceiver& StartBody() override;
    void ReceiveEnd() override;

    uint64_t BytesRead() const { return m_counter.count; }

private:
    HeaderHandler& m_handler;
    FileLocation m_file;
    FileWritingPath m_path;
    FileDataSink m_sink;
    CopiedUString<UTF8> m_header;
    UStringAppender<UTF8> m_appender;
    DataCounter m_counter;
    HTTPDataTee2 m_tee;
};
