#pragma once

// HttpHandlerBase: the base of the handlers through which the upstream client reports a transfer (its head, its
// status and length, its body), with the two helpers that pick a field out of a raw head.

#include "core/ConstData.h"
#include "formats/MessageReceiver.h"
#include "formats/URL.h"
#include "text/UStringRef.h"

class HttpHandlerBase {
public:
    virtual ~HttpHandlerBase() = default;
    virtual URL GetURL() const = 0;
    virtual void ProcessRequestHeader(MessageReceiver& receiver) = 0;
    virtual void ProcessResponseHeader(const UStringRef<UTF8>& header) = 0;
    virtual void SetHttpStatus(unsigned long status) = 0;
    virtual void SetContentLength(unsigned long long length) = 0;
    virtual void SetHeadersProcessed() = 0;
    virtual void SetSendBackChannelFlag(bool flag) { m_sendBackChannel = flag; }
    virtual bool GetSendBackChannelFlag() const { return m_sendBackChannel; }
    virtual void ReceiveStart() = 0;
    virtual void Receive(ConstData data) = 0;
    virtual void ReceiveEnd() = 0;
    virtual void ProgressSetMessage(const UStringRef<UTF8>& message) = 0;
    virtual bool GetStop() = 0;

    // The whole header line of the name (continuation lines included), matched only at a line start.
    static UStringRef<UTF8> ExtractHeaderLine(const UStringRef<UTF8>& text, const UStringRef<UTF8>& name);
    // The value part of that line, untrimmed; empty when there is none.
    static UStringRef<UTF8> ExtractHeaderValue(const UStringRef<UTF8>& text, const UStringRef<UTF8>& name);

private:
    bool m_sendBackChannel = false;
};
