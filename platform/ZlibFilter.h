#pragma once
// The one gateway to zlib. ZlibFilter deflates or inflates in zlib or gzip framing as a DataFilter;
// ZlibDataMaker does the same work as a push receiver in front of another receiver; Compress, Decompress,
// CompressGzip and DecompressGzip convert a whole buffer at once.
//
// Input that follows the end of a compressed stream is dropped by both the filter and the maker, so a
// stream with trailing bytes decompresses to its content instead of stalling the receiver that drives it.

#include <cstdint>
#include <string>

#include <zlib.h>

#include "core/Buffer.h"
#include "core/ConstData.h"
#include "core/DataFilter.h"
#include "core/DataReceiver.h"
#include "core/DebuggableException.h"
#include "text/UStringRef.h"

// The stream could not be set up.
class ZlibInitError : public DebuggableException {};

// zlib refused the data (corrupt, wrong framing, truncated). Carries zlib's message, empty when it gave none.
class ZlibException : public DebuggableException {
public:
    explicit ZlibException(const char* zlibMessage);

    const std::string& Message() const { return message; }
    // "<zlib's message> (<type name>)", or the type name alone without a message.
    const char* what() const noexcept override;
    UStringRef<UTF8> uwhat() const noexcept override;

private:
    std::string message;
    std::string text;
};

class ZlibFilter : public DataFilter {
public:
    enum ZlibAction : int32_t {
        deflateZlib = 0,
        inflateZlib = 1,
        deflateGzip = 2,  // also every value other than 0, 1 and 3
        inflateGzip = 3,
    };

    explicit ZlibFilter(ZlibAction action);
    ~ZlibFilter() override;
    ZlibFilter(const ZlibFilter&) = delete;
    ZlibFilter& operator=(const ZlibFilter&) = delete;

    using DataFilter::operator();
    // Deflates or inflates as much as the room allows, without flushing.
    void operator()(ConstBuffer& in, Buffer& out) override;
    // True once the stream has ended.
    bool Flushed() const override;
    // Finishes the stream into the room given; called until Flushed().
    void Flush(Buffer& out) override;

    ZlibAction Action() const { return action; }
    int32_t LastResult() const { return result; }

private:
    bool Inflates() const { return action == inflateZlib || action == inflateGzip; }

    int32_t result = 0;
    z_stream stream;
    ZlibAction action;
};

class ZlibCompressor : public ZlibFilter {
public:
    ZlibCompressor() : ZlibFilter(deflateZlib) {}
};
class ZlibDecompressor : public ZlibFilter {
public:
    ZlibDecompressor() : ZlibFilter(inflateZlib) {}
};
class ZlibGzipCompressor : public ZlibFilter {
public:
    ZlibGzipCompressor() : ZlibFilter(deflateGzip) {}
};
class ZlibGzipDecompressor : public ZlibFilter {
public:
    ZlibGzipDecompressor() : ZlibFilter(inflateGzip) {}
};

// Deflates or inflates what it receives and passes the result to the bound receiver in pieces of at most
// 1,024 bytes. Once the compressed stream has ended, further input is ignored.
class ZlibDataMaker : public DataReceiver {
public:
    static constexpr unsigned pieceSize = 1024;

    explicit ZlibDataMaker(ZlibFilter::ZlibAction action) : filter(action) {}

    // Binds the next receiver; returns this maker, ready to receive.
    DataReceiver& operator()(DataReceiver& next);

    using DataReceiver::Receive;
    void Start() override;
    void Receive(ConstData data) override;
    // Finishes the stream (a truncated one throws ZlibException) and ends the next receiver.
    void ReceiveEnd() override;

private:
    ZlibFilter filter;
    DataReceiver* next = nullptr;
};

class ZlibCompressingDataMaker : public ZlibDataMaker {
public:
    ZlibCompressingDataMaker() : ZlibDataMaker(ZlibFilter::deflateZlib) {}
};
class ZlibDecompressingDataMaker : public ZlibDataMaker {
public:
    ZlibDecompressingDataMaker() : ZlibDataMaker(ZlibFilter::inflateZlib) {}
};

// One piece of a zlib stream deflated apart from the pieces around it, so that the pieces of one long stream
// can be made on several threads: raw deflate data at the default level, primed with the bytes before the
// piece (up to 32 KiB of them count) and ending on a byte boundary, or, for the last piece, with the final
// block. The pieces in order, after ZlibStreamHeader() and before the big-endian Adler-32 of the whole
// content (Adler32Combine over the pieces), form one zlib stream that any inflater reads.
std::string DeflatePiece(ConstData before, ConstData piece, bool last);
// The header deflateInit writes at the default level: 32 KiB window, no preset dictionary.
ConstData ZlibStreamHeader();
// Adler-32 of the data continuing from `adler` (1 for no data).
uint32_t Adler32(uint32_t adler, ConstData data);
// The Adler-32 of two pieces joined, from each piece's own and the second's length.
uint32_t Adler32Combine(uint32_t first, uint32_t second, uint64_t secondLength);

std::string Compress(ConstData data);
std::string Decompress(ConstData data);
std::string CompressGzip(ConstData data);
std::string DecompressGzip(ConstData data);

// The string's reserved capacity in bytes.
uint64_t EstimateHeapSize(const std::string& text);
