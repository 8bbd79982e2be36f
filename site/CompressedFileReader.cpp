#include "site/CompressedFileReader.h"

#include <cstring>

#include "core/LineMaker.h"
#include "formats/CompressedFileSignature.h"
#include "formats/MessageMaker.h"
#include "site/ReadExactly.h"

CompressedFileReader::CompressedFileReader() : m_input(new unsigned char[inputSize]) {}

CompressedFileReader::CompressedFileReader(UnixPlatform::FileReadingPath& file) : CompressedFileReader()
{
    Start(file);
}

CompressedFileReader::CompressedFileReader(DataReader& source) : CompressedFileReader() { Start(source); }

CompressedFileReader::~CompressedFileReader() = default;

void CompressedFileReader::Start(UnixPlatform::FileReadingPath& file)
{
    m_fileReader.Start(file, 0);
    m_source = &m_fileReader;
    Begin();
}

void CompressedFileReader::Start(DataReader& source)
{
    m_source = &source;
    Begin();
}

void CompressedFileReader::Reset()
{
    m_source->Reset();
    Begin();
}

void CompressedFileReader::Begin()
{
    m_window = ConstBuffer();
    m_lookAhead.Clear();
    m_produced = 0;
    m_decompressor.reset();
    unsigned char header[8];
    ReadExactly(*m_source, Data(header, sizeof header));
    if (ConstData(header, sizeof header) != CompressedFileSignature())
        throw FileStartingBytesNotRecognized();
    ReadExactly(*m_source, Data(header, 4));  // the stored checksum: not checked
    m_produced = 12;
    m_decompressor.emplace(ZlibFilter::inflateZlib);
    Inflate(m_lookAhead);
}

void CompressedFileReader::Inflate(Buffer& out)
{
    while (!out.Full()) {
        if (m_decompressor->Flushed())
            return;
        unsigned char* const before = out.position;
        if (m_window.AtEnd() && m_source->Unfinished()) {
            Buffer input(Data(m_input.get(), inputSize));
            *m_source >> input;
            m_window = ConstBuffer(m_input.get(), input.position);
        }
        (*m_decompressor)(m_window, out);
        if (m_window.AtEnd() && m_source->Finished() && !m_decompressor->Flushed() && !out.Full())
            m_decompressor->Flush(out);
        m_produced += static_cast<uint64_t>(out.position - before);
    }
}

DataReader& CompressedFileReader::operator>>(Buffer& out)
{
    if (m_limit != 0 && m_produced > m_limit)
        throw UntrustedByteLimitExceeded();
    ConstBuffer ahead(m_lookAhead.Filled());
    const unsigned copied = ahead.Left() < out.FreeSpace() ? ahead.Left() : out.FreeSpace();
    out << ahead;
    Inflate(out);
    m_lookAhead.ShiftOut(copied);
    Inflate(m_lookAhead);
    return *this;
}

void CompressedFileReadingLoop::Start(UnixPlatform::FileReadingPath& file)
{
    m_chunk = ConstData();
    m_reader.Start(file);
    if (m_reader.Unfinished())
        ReadChunk();
}

void CompressedFileReadingLoop::ReadChunk()
{
    Buffer fill(m_buffer);
    m_reader >> fill;
    m_chunk = ConstData(m_buffer.begin(), fill.position);
}

CompressedFileReadingLoop& CompressedFileReadingLoop::operator++()
{
    if (m_reader.Finished())
        m_chunk = ConstData();
    else
        ReadChunk();
    return *this;
}

void ReadCompressedFile(const FileLocation& location, DataReceiver& receiver)
{
    FileReadingPath file(location, false);
    unsigned char buffer[2048];
    auto loop = std::make_unique<CompressedFileReadingLoop>(Data(buffer, sizeof buffer));
    receiver.Start();
    loop->Start(file);
    for (; loop->Unfinished(); ++*loop)
        receiver.Receive(loop->Chunk());
    receiver.ReceiveEnd();
}

void ReadCompressedFile(const FileLocation& location, LineReceiver& receiver)
{
    LineMaker lines(receiver);
    ReadCompressedFile(location, static_cast<DataReceiver&>(lines));
}

void ReadCompressedFile(const FileLocation& location, MessageReceiver& receiver)
{
    MessageMaker message(receiver);
    LineMaker lines(message);
    ReadCompressedFile(location, static_cast<DataReceiver&>(lines));
}
