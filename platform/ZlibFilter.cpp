#include "platform/ZlibFilter.h"

#include <cstring>

#include "core/StartReceiveAndEnd.h"

ZlibException::ZlibException(const char* zlibMessage) : message(zlibMessage ? zlibMessage : "")
{
    // Built once here so that every call gives the same text.
    text = message.empty() ? std::string(DebuggableException::what())
                           : message + " (" + DebuggableException::what() + ")";
}

const char* ZlibException::what() const noexcept { return text.c_str(); }

UStringRef<UTF8> ZlibException::uwhat() const noexcept
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

ZlibFilter::ZlibFilter(ZlibAction a) : action(a)
{
    std::memset(&stream, 0, sizeof stream);
    int init;
    switch (action) {
    case deflateZlib:
        init = deflateInit(&stream, Z_DEFAULT_COMPRESSION);
        break;
    case inflateZlib:
        init = inflateInit(&stream);
        break;
    case inflateGzip:
        init = inflateInit2(&stream, 31);
        break;
    default:
        action = deflateGzip;
        init = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        break;
    }
    if (init != Z_OK)
        throw ZlibInitError();
}

ZlibFilter::~ZlibFilter()
{
    if (Inflates())
        inflateEnd(&stream);
    else
        deflateEnd(&stream);
}

void ZlibFilter::operator()(ConstBuffer& in, Buffer& out)
{
    if (result == Z_STREAM_END) {
        // Bytes after the end of the compressed stream are not part of it.
        in.position = in.end > in.position ? in.end : in.position;
        return;
    }
    const unsigned available = in.Left();
    const unsigned room = out.FreeSpace();
    if (available == 0 || room == 0)
        return;  // zlib could make no progress and would report a buffer error
    stream.next_in = const_cast<Bytef*>(in.position);
    stream.avail_in = available;
    stream.next_out = out.position;
    stream.avail_out = room;
    result = Inflates() ? inflate(&stream, Z_NO_FLUSH) : deflate(&stream, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END)
        throw ZlibException(stream.msg);
    in.position += available - stream.avail_in;
    out.position += room - stream.avail_out;
}

bool ZlibFilter::Flushed() const { return result == Z_STREAM_END; }

void ZlibFilter::Flush(Buffer& out)
{
    if (result == Z_STREAM_END)
        return;
    const unsigned room = out.FreeSpace();
    stream.next_in = nullptr;
    stream.avail_in = 0;
    stream.next_out = out.position;
    stream.avail_out = room;
    result = Inflates() ? inflate(&stream, Z_FINISH) : deflate(&stream, Z_FINISH);
    const unsigned produced = room - stream.avail_out;
    // inflate answers a buffer error to Z_FINISH whenever the stream is not complete after the call, even
    // when it produced output that was pending; only a call that could produce nothing means the input
    // ended before the compressed stream did.
    if (result == Z_BUF_ERROR && Inflates() && produced != 0)
        result = Z_OK;
    if (result != Z_OK && result != Z_STREAM_END)
        throw ZlibException(stream.msg);
    out.position += produced;
}

DataReceiver& ZlibDataMaker::operator()(DataReceiver& receiver)
{
    next = &receiver;
    return *this;
}

void ZlibDataMaker::Start() { next->Start(); }

void ZlibDataMaker::Receive(ConstData data)
{
    ConstBuffer input(data);
    while (!input.AtEnd() && !filter.Flushed()) {
        BufferOfSize<pieceSize> piece;
        filter(input, static_cast<Buffer&>(piece));
        next->Receive(piece.Filled());
    }
}

void ZlibDataMaker::ReceiveEnd()
{
    while (!filter.Flushed()) {
        BufferOfSize<pieceSize> piece;
        filter.Flush(piece);
        next->Receive(piece.Filled());
    }
    next->ReceiveEnd();
}

namespace {

std::string Run(ConstData data, ZlibFilter::ZlibAction action)
{
    ZlibFilter filter(action);
    return ApplyFilter(data, filter);
}

}  // namespace

std::string DeflatePiece(ConstData before, ConstData piece, bool last)
{
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    // Raw deflate (negative window bits): the zlib framing belongs to the joined stream, not to a piece.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw ZlibInitError();
    struct End {
        z_stream& s;
        ~End() { deflateEnd(&s); }
    } end{stream};
    constexpr unsigned window = 32768;
    if (before.Length() != 0) {
        const unsigned take = before.Length() < window ? before.Length() : window;
        if (deflateSetDictionary(&stream, before.end() - take, take) != Z_OK)
            throw ZlibException(stream.msg);
    }
    // The bound covers the data; a sync flush adds its empty stored block.
    std::string out(deflateBound(&stream, piece.Length()) + 16, '\0');
    stream.next_in = const_cast<Bytef*>(piece.begin());
    stream.avail_in = piece.Length();
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        const std::size_t done = stream.total_out;
        if (done == out.size())
            out.resize(out.size() * 2);
        stream.next_out = reinterpret_cast<Bytef*>(&out[done]);
        stream.avail_out = static_cast<uInt>(out.size() - done);
        const int result = deflate(&stream, flush);
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
            throw ZlibException(stream.msg);
        // Finished when the final block is out, or, for a sync flush, when zlib left room unused.
        if (result == Z_STREAM_END || (!last && stream.avail_in == 0 && stream.avail_out != 0))
            break;
    }
    out.resize(stream.total_out);
    return out;
}

ConstData ZlibStreamHeader()
{
    static const unsigned char header[2] = {0x78, 0x9C};
    return ConstData(header, sizeof header);
}

uint32_t Adler32(uint32_t adler, ConstData data)
{
    return static_cast<uint32_t>(adler32_z(adler, data.begin(), data.Length()));
}

uint32_t Adler32Combine(uint32_t first, uint32_t second, uint64_t secondLength)
{
    return static_cast<uint32_t>(adler32_combine64(first, second, static_cast<z_off64_t>(secondLength)));
}

std::string Compress(ConstData data) { return Run(data, ZlibFilter::deflateZlib); }
std::string Decompress(ConstData data) { return Run(data, ZlibFilter::inflateZlib); }
std::string CompressGzip(ConstData data) { return Run(data, ZlibFilter::deflateGzip); }
std::string DecompressGzip(ConstData data) { return Run(data, ZlibFilter::inflateGzip); }

uint64_t EstimateHeapSize(const std::string& text) { return text.capacity(); }
