#pragma once
// CompressedFileReader: a DataReader that yields the content of a compressed-file stream. Starting reads
// and checks the 8-byte signature, skips the stored checksum (which is never checked) and fills a small
// look-ahead, so Finished() is exact. An optional limit bounds what may be inflated from untrusted input:
// the next read after more than `limit` bytes (counting the 12 header bytes) throws
// UntrustedByteLimitExceeded.
//
// CompressedFileReadingLoop walks the content chunk by chunk through the caller's buffer, and
// ReadCompressedFile pushes a whole compressed file into a receiver.

#include <cstdint>
#include <memory>
#include <optional>

#include "core/Buffer.h"
#include "core/DataReader.h"
#include "core/DataReceiver.h"
#include "core/LineReceiver.h"
#include "formats/MessageReceiver.h"
#include "platform/FileLocation.h"
#include "platform/FileReading.h"
#include "platform/ZlibFilter.h"
#include "site/CompressedFileErrors.h"

class CompressedFileReader : public DataReader {
public:
    static constexpr unsigned inputSize = 32768;
    static constexpr unsigned lookAheadSize = 1024;

    CompressedFileReader();
    explicit CompressedFileReader(UnixPlatform::FileReadingPath& file);
    explicit CompressedFileReader(DataReader& source);
    CompressedFileReader(const CompressedFileReader&) = delete;
    CompressedFileReader& operator=(const CompressedFileReader&) = delete;
    ~CompressedFileReader() override;

    void Start(UnixPlatform::FileReadingPath& file);
    void Start(DataReader& source);
    DataReader& operator()(DataReader& source)
    {
        Start(source);
        return *this;
    }

    // 0: no limit. Set before reading.
    void SetLimit(uint64_t limit) { m_limit = limit; }
    uint64_t Limit() const { return m_limit; }
    uint64_t Produced() const { return m_produced; }

    // Starts again from the beginning of the source: signature, checksum and a fresh inflater.
    void Reset() override;
    bool Finished() const override { return m_lookAhead.FilledLength() == 0; }
    using DataReader::operator>>;
    DataReader& operator>>(Buffer& out) override;

private:
    void Begin();
    void Inflate(Buffer& out);

    std::optional<ZlibFilter> m_decompressor;
    FileReader m_fileReader;
    std::unique_ptr<unsigned char[]> m_input;
    ConstBuffer m_window;
    BufferOfSize<lookAheadSize> m_lookAhead;
    uint64_t m_limit = 0;
    uint64_t m_produced = 0;
    DataReader* m_source = nullptr;
};

class CompressedFileReadingLoop {
public:
    explicit CompressedFileReadingLoop(Data buffer) : m_buffer(buffer) {}
    CompressedFileReadingLoop(Data buffer, UnixPlatform::FileReadingPath& file) : m_buffer(buffer) { Start(file); }

    void Start(UnixPlatform::FileReadingPath& file);
    bool Unfinished() const { return !m_chunk.IsEmpty() || m_reader.Unfinished(); }
    CompressedFileReadingLoop& operator++();
    ConstData Chunk() const { return m_chunk; }
    CompressedFileReader& Reader() { return m_reader; }

private:
    void ReadChunk();

    Data m_buffer;
    ConstData m_chunk;
    CompressedFileReader m_reader;
};

// Start, every chunk of the content, ReceiveEnd.
void ReadCompressedFile(const FileLocation& location, DataReceiver& receiver);
// The content cut into lines.
void ReadCompressedFile(const FileLocation& location, LineReceiver& receiver);
// The content parsed as a header-and-body message.
void ReadCompressedFile(const FileLocation& location, MessageReceiver& receiver);
