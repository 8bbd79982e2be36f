#pragma once

// The byte sources of the writing pool and the sink they write into. Each reader turns one answer into the
// exact bytes that go on the wire and hands them out as much as the throttle allows per call and the socket
// takes without blocking: AsyncHTTPResponseReader for an answer in memory; the static-file road's own for a
// file (static/FileAnswer.h, made only by StaticFileHandler).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/Buffer.h"
#include "http/server/loop/ConnectedSocket.h"

class HTTPResponse;

class AsyncDataWriter {
public:
    virtual ~AsyncDataWriter() = default;
    // Takes what it can from the front of the buffer without blocking and advances it.
    virtual void Write(ConstBuffer& buffer) = 0;
    // Sends up to count bytes of the open file from offset straight to the sink; returns the count sent, or
    // -1 when this sink cannot take file bytes directly.
    virtual int64_t WriteFile(int, uint64_t, uint32_t) { return -1; }
    // While held, bytes written leave only in full segments, the last partial one at the release: an answer
    // sent in many calls travels in full packets. True when the sink holds (a plain socket); the default
    // never does.
    virtual bool HoldSegments(bool) { return false; }
};

class AsyncSocketWriter : public AsyncDataWriter {
public:
    explicit AsyncSocketWriter(ConnectedSocket& socket) : m_socket(socket) {}
    // What the socket takes now: a socket with no room takes nothing, which is no error.
    void Write(ConstBuffer& buffer) override { m_socket.WriteAvailable(buffer); }
    int64_t WriteFile(int descriptor, uint64_t offset, uint32_t count) override;
    // Only where file bytes go to the socket as they are: a TLS session writes whole records already.
    bool HoldSegments(bool hold) override;

private:
    ConnectedSocket& m_socket;
};

class AsyncDataReader {
public:
    virtual ~AsyncDataReader() = default;
    virtual bool Finished() const = 0;
    // Every byte the answer announced was handed out (false for a file that ended early).
    virtual bool Complete() const { return Finished(); }
    virtual uint32_t Write(AsyncDataWriter& writer, uint32_t max) = 0;
    // Bytes of the status line and headers written before the body (a peer's arrival reports count body bytes).
    virtual uint64_t HeadLength() const { return 0; }
};

class AsyncHTTPResponseReader : public AsyncDataReader {
public:
    AsyncHTTPResponseReader(const HTTPResponse& response, ConstData commonHeaders);
    bool Finished() const override { return m_unsent.AtEnd(); }
    uint32_t Write(AsyncDataWriter& writer, uint32_t max) override;

    const std::string& Text() const { return m_text; }
    uint64_t HeadLength() const override { return m_headLength; }

private:
    std::string m_text;
    uint64_t m_headLength = 0;
    ConstBuffer m_unsent;
    // The length of the last offer when the sink took none of it (offered again no shorter, as a TLS sink
    // needs), else 0.
    uint32_t m_refused = 0;
};
