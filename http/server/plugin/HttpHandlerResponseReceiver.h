#pragma once

// HttpHandlerResponseReceiver: a response received as events (an upstream answer) turned into the calls of
// an HttpHandlerBase: the status, the content length when that field ends, the whole raw head (a status line
// "http/1.0 {status} {reason}", the fields as received, the blank line) at the start of the body, then the
// body. One object serves one response.

#include <cstdint>

#include "core/Uint64Maker.h"
#include "http/server/HTTPResponseReceiver.h"
#include "http/server/plugin/HttpHandlerBase.h"
#include "text/CopiedUString.h"
#include "text/UStringAppender.h"

class HttpHandlerDataReceiver : public DataReceiver {
public:
    explicit HttpHandlerDataReceiver(HttpHandlerBase& handler) : m_handler(handler) {}
    using DataReceiver::Receive;
    void Start() override { m_handler.ReceiveStart(); }
    void Receive(ConstData data) override { m_handler.Receive(data); }
    void ReceiveEnd() override { m_handler.ReceiveEnd(); }

private:
    HttpHandlerBase& m_handler;
};

class HttpHandlerResponseReceiver : public HTTPResponseReceiver {
public:
    explicit HttpHandlerResponseReceiver(HttpHandlerBase& handler) : m_handler(handler), m_body(handler) {}
    HttpHandlerResponseReceiver(const HttpHandlerResponseReceiver&) = delete;
    HttpHandlerResponseReceiver& operator=(const HttpHandlerResponseReceiver&) = delete;

    void Start(HTTP::StatusCode status, const UStringRef<UTF8>& reason) override;
    DataReceiver& StartField(const UStringRef<UTF8>& name) override;
    void EndField() override;
    DataReceiver& StartBody() override;

    UStringRef<UTF8> HeaderText() const { return m_header.Ref(); }

private:
    HttpHandlerBase& m_handler;
    CopiedUString<UTF8> m_header;
    UStringAppender<UTF8> m_appender;
    HTTPDataTee2 m_tee;
    Uint64Maker m_lengthMaker;
    uint64_t m_length = 0;
    bool m_isContentLength = false;
    HttpHandlerDataReceiver m_body;
};
