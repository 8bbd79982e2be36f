#pragma once

// ClientWriter: the writer of the CGI-style plug-ins, which write their answer as raw text and read the
// request body in pieces. The base writes and reads nothing; HTTPClientWriter does both over a plug-in's
// channel. Used as a DataReceiver, a failed write becomes WriteClientError.

#include "core/ConstData.h"
#include "core/DataReceiver.h"
#include "core/DebuggableException.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"

class HTTPPlugInInterface;

// An expected end of the exchange (the client went away), not a fault: no std::exception handler takes it.
class WriteClientError : public NonDumpableException {};

class ClientWriter : public DataReceiver {
public:
    using DataReceiver::Receive;
    void Start() override {}
    // WriteClient of the bytes as UTF-8 text; WriteClientError when it fails.
    void Receive(ConstData data) override;
    void ReceiveEnd() override { Flush(); }

    // True when every byte was taken.
    virtual bool WriteClient(const UStringRef<UTF8>& text);
    // Reads into the text's current bytes (the caller sizes it); count is the number of bytes read.
    virtual bool ReadClient(CopiedUString<UTF8>& buffer, unsigned& count);
    virtual void SetStatus(unsigned code, const UStringRef<UTF8>& text);
    virtual void CheckForAbort() {}
    virtual void Flush() {}
};

class HTTPClientWriter : public ClientWriter {
public:
    explicit HTTPClientWriter(HTTPPlugInInterface& channel) : m_channel(channel) {}

    // A stop request passes through; any other failure gives false.
    bool WriteClient(const UStringRef<UTF8>& text) override;
    // Waits until at least one byte has arrived; false at once when the whole body was already read. A stop
    // request passes through; any other failure, the channel's time-out included, gives false.
    bool ReadClient(CopiedUString<UTF8>& buffer, unsigned& count) override;
    void CheckForAbort() override;

private:
    HTTPPlugInInterface& m_channel;
};
