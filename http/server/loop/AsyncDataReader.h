#pragma once

// The byte sources of the writing pool and the sink they write into. Each reader turns one answer into the
// exact bytes that go on the wire and hands them out as much as the throttle allows per call and the socket
// takes without blocking: AsyncHTTPResponseReader for an answer in memory, AsyncHTTPFileReader for a file
// or a byte range of it (read lazily), AsyncCountingHTTPFileReader for one that also holds a unit of the
// static-file road's count of file transfers (StaticFileHandler).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Buffer.h"
#include "core/MutexGuarded.h"
#include "http/server/loop/ConnectedSocket.h"
#include "platform/FileReading.h"
#include "text/time/Instant.h"

class HTTPResponse;

class AsyncDataWriter {
public:
    virtual ~AsyncDataWriter() = default;
    // Takes what it can from the front of the buffer without blocking and advances it.
    virtual void Write(ConstBuffer& buffer) = 0;
    // Sends up to count bytes of the open file from offset straight to the sink; returns the count sent, or
    // -1 when this sink cannot take file bytes directly.
    virtual int64_t WriteFile(int, uint64_t, uint32_t) { return -1; }
};

class AsyncSocketWriter : public AsyncDataWriter {
public:
    explicit AsyncSocketWriter(ConnectedSocket& socket) : m_socket(socket) {}
    // What the socket takes now: a socket with no room takes nothing, which is no error.
    void Write(ConstBuffer& buffer) override { m_socket.WriteAvailable(buffer); }
    int64_t WriteFile(int descriptor, uint64_t offset, uint32_t count) override;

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

using ByteRange = std::pair<uint64_t, uint64_t>;  // {first, last}, last inclusive

// A sink that cannot take file bytes directly (a TLS session) is handed the body in pieces of at most
// cPieceSize bytes read from the file into the reader's buffer: one piece after another in the same call while
// the sink takes each whole and the burst lasts, so the buffer never holds more than a piece of the body.
class AsyncHTTPFileReader : public AsyncDataReader {
public:
    // Bodies from this size on go from the file to the sink directly when the sink can take them so.
    static constexpr uint64_t cDirectSendThreshold = 65536;
    // Four full TLS records: few enough bytes per connection, enough per read and per write call that their
    // cost stays small beside the encryption.
    static constexpr std::size_t cPieceSize = 65536;

    // length: the file's length when the caller knows it already, else all ones (asked of the file).
    AsyncHTTPFileReader(std::unique_ptr<FileReadingPath> file, ByteRange range, Instant lastModified,
                        const HTTPResponse& headers, ConstData commonHeaders, uint64_t length = ~uint64_t(0));
    // The same with the fields after Last-Modified given as their lines ("Name: value\r\n" each).
    AsyncHTTPFileReader(std::unique_ptr<FileReadingPath> file, ByteRange range, Instant lastModified,
                        ConstData fieldLines, ConstData commonHeaders, uint64_t length = ~uint64_t(0));
    // The storage goes back to the thread's few kept for the next answers.
    ~AsyncHTTPFileReader() override;
    bool Finished() const override;
    bool Complete() const override { return Buffered() == 0 && m_remaining == 0; }
    // The sink of one answer is the same in every call.
    uint32_t Write(AsyncDataWriter& writer, uint32_t max) override;

    bool IsPartial() const { return m_partial; }
    uint64_t HeadLength() const override { return m_headLength; }
    // The storage the buffer holds now: at most the larger of the head and cPieceSize.
    std::size_t BufferCapacity() const { return m_capacity; }

private:
    uint32_t Buffered() const { return static_cast<uint32_t>(m_end - m_front); }
    // Hands out buffered bytes, reading the next piece whenever the buffer is empty, until the budget is
    // spent, the sink takes less than it was offered, or the body is out.
    uint32_t WriteBuffered(AsyncDataWriter& writer, uint32_t budget);
    // Reads file bytes after the buffered ones (which start the storage), up to a piece in all and no more
    // than room.
    void Fill(uint32_t room);
    // Storage of at least capacity bytes, the buffered ones moved to its front.
    void Grow(std::size_t capacity);

    std::unique_ptr<FileReadingPath> m_path;
    // The next file position to read; reads are positioned (pread), so nothing seeks the descriptor.
    uint64_t m_position = 0;
    // The head first, then file data read ahead: bytes [m_front, m_end) of storage of m_capacity bytes.
    std::unique_ptr<unsigned char[]> m_buffer;
    std::size_t m_capacity = 0;
    std::size_t m_front = 0;
    std::size_t m_end = 0;
    uint64_t m_remaining = 0;
    // The length of the last offer when the sink took none of it, else 0. A TLS sink that took nothing may
    // hold those bytes half sealed and must be offered them again, from the same storage and no fewer.
    uint32_t m_refused = 0;
    bool m_headOnly = true;  // no file byte has been read into the buffer yet
    bool m_offered = false;  // the buffer's bytes have been offered: they stay where they are until taken
    bool m_sinkTakesFiles = true;  // cleared when the sink first answers that it cannot take file bytes
    bool m_partial = false;
    bool m_fileEnded = false;
    uint64_t m_headLength = 0;
};

class AsyncCountingHTTPFileReader : public AsyncHTTPFileReader {
public:
    using AsyncHTTPFileReader::AsyncHTTPFileReader;
    ~AsyncCountingHTTPFileReader() override;
    void SetCounter(MutexGuarded<unsigned>* counter) { m_counter = counter; }

private:
    MutexGuarded<unsigned>* m_counter = nullptr;
};
