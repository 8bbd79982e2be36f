#pragma once

// A file's answer on the static-file road, inside it (StaticFileHandler makes every one; the dispatch and the
// plug-ins that serve files go through StaticFileHandler.h): the one "Range" form served and the 416 for a
// range that names no byte of the file, and the byte source the writing pool writes the file's answer from.
//
// AsyncHTTPFileReader turns a file, or a byte range of it, into the exact bytes of its answer (read lazily)
// and holds a unit of the road's count of file transfers until it ends.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "core/DebuggableException.h"
#include "core/MutexGuarded.h"
#include "http/server/HTTPHeaders.h"
#include "http/server/HTTPResponse.h"
#include "http/server/loop/AsyncDataReader.h"
#include "platform/FileReading.h"
#include "text/time/Instant.h"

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
    // The storage goes back to the thread's few kept for the next answers; the unit of the count it holds, if
    // any, goes back too.
    ~AsyncHTTPFileReader() override;
    bool Finished() const override;
    bool Complete() const override { return Buffered() == 0 && m_remaining == 0; }
    // The sink of one answer is the same in every call.
    uint32_t Write(AsyncDataWriter& writer, uint32_t max) override;

    // The answer holds a unit of the road's count of file transfers, taken by the caller, until it ends.
    void SetCounter(MutexGuarded<unsigned>* counter) { m_counter = counter; }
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
    // Ends the hold on the sink's partial segments, if one was taken: the last of the body leaves now.
    void ReleaseSegments(AsyncDataWriter& writer);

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
    bool m_holding = false;        // the sink holds partial segments for the body sent from the file
    bool m_partial = false;
    bool m_fileEnded = false;
    uint64_t m_headLength = 0;
    MutexGuarded<unsigned>* m_counter = nullptr;
};

class InvalidRange : public DebuggableException {};

// {first, last} from the request's "Range"; {0, 2^64 - 1} when absent. Throws InvalidRange when first is
// above last, and the numeral errors for forms that are not a single decimal range. given (when not null)
// tells whether a range was read.
ByteRange ParseRangeHeader(const HTTPHeaders& headers, bool* given = nullptr);

// 416 with the "Content-Range" that names the file's length.
HTTPResponse RangeNotSatisfiable(uint64_t length);
