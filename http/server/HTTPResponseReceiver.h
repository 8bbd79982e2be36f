#pragma once

// Responses and requests as streams of events: a status or request line, fields whose values are byte
// streams, a body stream, the end. HTTPResponseWriter turns response events into HTTP/1.1 wire text with a
// Content-Length or a chunked body; HTTPResponseMaker collects them into an HTTPResponse; HTTPResponseTee2
// copies them to two receivers.

#include <cstdint>
#include <string>

#include "core/ConstData.h"
#include "core/DataReceiver.h"
#include "core/DebuggableException.h"
#include "formats/MessageReceiver.h"
#include "formats/URL.h"
#include "http/server/HTTPHeaders.h"
#include "http/server/HTTPMethod.h"

class HTTPResponse;

class HTTPResponseReceiver {
public:
    virtual ~HTTPResponseReceiver() = default;
    virtual void Start(HTTP::StatusCode, const UStringRef<UTF8>&) {}
    virtual DataReceiver& StartField(const UStringRef<UTF8>&) { return DataReceiver::Ignore(); }
    virtual void EndField() {}
    virtual DataReceiver& StartBody() { return DataReceiver::Ignore(); }
    virtual void ReceiveEnd() {}

    static HTTPResponseReceiver& Ignore();
};

class HTTPRequestReceiver {
public:
    virtual ~HTTPRequestReceiver() = default;
    virtual void Start(const HTTPMethod&, const URL&) {}
    virtual DataReceiver& StartField(const UStringRef<UTF8>&) { return DataReceiver::Ignore(); }
    virtual void EndField() {}
    virtual DataReceiver& StartBody(uint64_t) { return DataReceiver::Ignore(); }
    virtual DataReceiver& StartBodyWithContentType(uint64_t, const UStringRef<UTF8>&) { return DataReceiver::Ignore(); }
    virtual void ReceiveEnd() {}
};

class HeadersToResponse : public MessageReceiver {
public:
    explicit HeadersToResponse(HTTPResponseReceiver& receiver) : m_receiver(receiver) {}
    void Start(uint64_t) override {}
    DataReceiver& StartField(uint64_t, ConstData name) override;
    void EndField(uint64_t) override { m_receiver.EndField(); }
    LineReceiver& StartBody(uint64_t) override { return LineReceiver::Ignore(); }
    void ReceiveEnd(uint64_t) override {}

private:
    HTTPResponseReceiver& m_receiver;
};

class HeadersToRequest : public MessageReceiver {
public:
    explicit HeadersToRequest(HTTPRequestReceiver& receiver) : m_receiver(receiver) {}
    void Start(uint64_t) override {}
    DataReceiver& StartField(uint64_t, ConstData name) override;
    void EndField(uint64_t) override { m_receiver.EndField(); }
    LineReceiver& StartBody(uint64_t) override { return LineReceiver::Ignore(); }
    void ReceiveEnd(uint64_t) override {}

private:
    HTTPRequestReceiver& m_receiver;
};

// Passes every event to two receivers, first then second.
class HTTPDataTee2 : public DataReceiver {
public:
    HTTPDataTee2() = default;
    DataReceiver& operator()(DataReceiver& a, DataReceiver& b)
    {
        m_a = &a;
        m_b = &b;
        return *this;
    }
    void Start() override;
    void Receive(ConstData data) override;
    void ReceiveEnd() override;

private:
    DataReceiver* m_a = &DataReceiver::Ignore();
    DataReceiver* m_b = &DataReceiver::Ignore();
};

class HTTPWriterOutputCannotBeNull : public DebuggableException {};

class HTTPResponseChunker : public DataReceiver {
public:
    static constexpr unsigned cBufferSize = 1024;

    DataReceiver& operator()(DataReceiver& output)
    {
        m_output = &output;
        m_used = 0;
        return *this;
    }
    void Start() override {}
    void Receive(ConstData data) override;
    // Writes what is buffered as one chunk, then the last chunk; the output's ReceiveEnd is not called.
    void ReceiveEnd() override;

private:
    void WriteChunk(ConstData data);

    DataReceiver* m_output = nullptr;
    unsigned char m_buffer[cBufferSize];
    unsigned m_used = 0;
};

class HTTPResponseWriter : public HTTPResponseReceiver {
public:
    HTTPResponseWriter() = default;
    HTTPResponseReceiver& operator()(DataReceiver& output);

    void Start(HTTP::StatusCode status, const UStringRef<UTF8>& reason) override;
    DataReceiver& StartField(const UStringRef<UTF8>& name) override;
    void EndField() override;
    DataReceiver& StartBody() override;
    void ReceiveEnd() override;

    DataReceiver& Body();
    DataReceiver& Resume();
    // The connection will be closed after this response: the head says "Connection: close" unless the
    // writer's caller gave a "Connection" field itself.
    void AnnounceClose(bool close) { m_announceClose = close; }
    bool ResponseStarted() const { return m_started; }
    bool ResponseFinished() const { return m_finished; }

private:
    class Appender : public DataReceiver {
    public:
        void Start() override {}
        void Receive(ConstData data) override { output->Receive(data); }
        void ReceiveEnd() override {}
        DataReceiver* output = nullptr;
    };
    class Counter : public DataReceiver {
    public:
        void Start() override { count = 0; }
        void Receive(ConstData data) override;
        void ReceiveEnd() override {}
        uint64_t count = 0;
    };
    class LengthParser : public DataReceiver {
    public:
        void Start() override { text.clear(); }
        void Receive(ConstData data) override { text.append(data.Chars(), data.Length()); }
        void ReceiveEnd() override;
        std::string text;
        uint64_t* target = nullptr;
        bool* valid = nullptr;
    };

    void Require() const;
    void Put(ConstData data) { m_output->Receive(data); }

    DataReceiver* m_output = nullptr;
    bool m_started = false;
    bool m_finished = false;
    bool m_chunked = true;
    bool m_announceClose = false;
    bool m_connectionGiven = false;
    bool m_declaredValid = false;
    uint64_t m_declaredLength = 0;
    Counter m_counter;
    Appender m_appender;
    LengthParser m_lengthParser;
    HTTPDataTee2 m_fieldTee;
    HTTPDataTee2 m_bodyTee;
    HTTPResponseChunker m_chunker;
};

// The body is held whole, so within the body-size setting (BodySizeLimit): a body that would pass it throws
// HTTPBodySizeLimitReached, and nothing of it beyond the limit is held.
class HTTPResponseMaker : public HTTPResponseReceiver {
public:
    HTTPResponseReceiver& operator()(HTTPResponseReceiver& downstream, HTTPResponse& target);
    HTTPResponseReceiver& operator()(HTTPResponse& target);

    void Start(HTTP::StatusCode status, const UStringRef<UTF8>& reason) override;
    DataReceiver& StartField(const UStringRef<UTF8>& name) override;
    void EndField() override;
    DataReceiver& StartBody() override;
    void ReceiveEnd() override;

private:
    class Collector : public DataReceiver {
    public:
        void Start() override {}
        void Receive(ConstData data) override { text.append(data.Chars(), data.Length()); }
        void ReceiveEnd() override {}
        std::string text;
    };
    class BodyCollector : public Collector {
    public:
        void Receive(ConstData data) override;
    };

    HTTPResponse* m_target = nullptr;
    HTTPResponseReceiver* m_downstream = &HTTPResponseReceiver::Ignore();
    std::string m_name;
    Collector m_value;
    BodyCollector m_body;
    HTTPDataTee2 m_tee;
};

class HTTPResponseTee2 : public HTTPResponseReceiver {
public:
    HTTPResponseReceiver& operator()(HTTPResponseReceiver& a, HTTPResponseReceiver& b);
    void Start(HTTP::StatusCode status, const UStringRef<UTF8>& reason) override;
    DataReceiver& StartField(const UStringRef<UTF8>& name) override;
    void EndField() override;
    DataReceiver& StartBody() override;
    void ReceiveEnd() override;

private:
    HTTPResponseReceiver* m_a = &HTTPResponseReceiver::Ignore();
    HTTPResponseReceiver* m_b = &HTTPResponseReceiver::Ignore();
    HTTPDataTee2 m_tee;
};

void StartReceiveAndEnd(HTTPResponseReceiver& receiver, HTTP::StatusCode status, const UStringRef<UTF8>& reason,
                        const HTTPHeaders& headers, const UStringRef<UTF8>& body);
void StartReceiveAndEnd(HTTPResponseReceiver& receiver, const HTTPResponse& response);
void PutEntireField(HTTPResponseReceiver& receiver, const UStringRef<UTF8>& name, const UStringRef<UTF8>& value);
void PutEntireField(HTTPRequestReceiver& receiver, const UStringRef<UTF8>& name, const UStringRef<UTF8>& value);
void PutAllFields(HTTPResponseReceiver& receiver, const HTTPHeaders& headers);
void PutAllFields(HTTPRequestReceiver& receiver, const HTTPHeaders& headers);
// A raw header text's lines as fields. Into a response receiver, the plain shape of nearly every head ("name: value"
// lines ended by CR LF, no fold) in one pass and any other through the general line and header parser, with the
// same events.
void PutAllFields(HTTPResponseReceiver& receiver, const UStringRef<UTF8>& rawHeaders);
void PutAllFields(HTTPRequestReceiver& receiver, const UStringRef<UTF8>& rawHeaders);
// The general parser's events for a raw header text, whatever its shape.
void PutParsedFields(HTTPResponseReceiver& receiver, const UStringRef<UTF8>& rawHeaders);
