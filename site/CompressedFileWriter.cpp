/*
 * Turns pushed content into a signature, a four-byte checksum field and zlib data. Start sends the
 * signature and four zero bytes, Receive feeds the checksum and gathers content in m_pending, and
 * ReceiveEnd compresses what is left and ends the output. One of the operator() overloads has to
 * run before Start, because they set m_output. Whether m_pieces exists at the end decides between
 * the single-stream path and the worker path.
 */
#include "site/CompressedFileWriter.h"

DataReceiver& CompressedFileWriter::operator()(DataReceiver& output)
{
    m_output = &output;
    // Without a path ReceiveEnd leaves the checksum bytes zero; clearing it also undoes an earlier
    // binding to a file.
    m_path = nullptr;
    return *this;
}

DataReceiver& CompressedFileWriter::operator()(UnixPlatform::FileWritingPath& path, uint64_t offset)
{
    m_path = &path;
    m_output = &m_sink(path, offset);
    return *this;
}

CompressedFileWriter::~CompressedFileWriter() = default;

void CompressedFileWriter::Start()
{
    m_checksum.Start();
    m_compressor.reset();
    m_pieces.reset();
    m_pending.clear();
    m_output->Start();
    m_output->Receive(CompressedFileSignature());
    static const unsigned char zeros[4] = {0, 0, 0, 0};
    m_output->Receive(ConstData(zeros, sizeof zeros));
}

void CompressedFileWriter::Receive(ConstData data)
{
    m_checksum.Receive(data);
    const unsigned char* next = data.begin();
    const unsigned char* const end = data.end();
    while (next != end) {
        // A full piece goes to the workers only once more content follows it, so that content of one piece
        // stays a plain zlib stream.
        if (m_pending.size() == ParallelDeflater::pieceSize) {
            if (!m_pieces)
                m_pieces = std::make_unique<ParallelDeflater>(
                    *m_output, m_threads != 0 ? m_threads : ParallelDeflater::DefaultThreads());
            // The swap leaves m_pending empty, so the room computed below is a whole piece again.
            std::vector<unsigned char> piece;
            piece.reserve(ParallelDeflater::pieceSize);
            piece.swap(m_pending);
            m_pieces->Add(std::move(piece));
        }
        const std::size_t room = ParallelDeflater::pieceSize - m_pending.size();
        const std::size_t take = static_cast<std::size_t>(end - next) < room ? static_cast<std::size_t>(end - next) : room;
        m_pending.insert(m_pending.end(), next, next + take);
        next += take;
    }
}

void CompressedFileWriter::Deflate(ConstData data)
{
    m_compressor.emplace(ZlibFilter::deflateZlib);
    m_block.resize(blockSize);
    ConstBuffer input(data);
    while (!input.AtEnd()) {
        Buffer block(Data(m_block.data(), m_block.data() + m_block.size()));
        (*m_compressor)(input, block);
        if (block.position != m_block.data()) m_output->Receive(ConstData(m_block.data(), block.position));
    }
    while (!m_compressor->Flushed()) {
        Buffer block(Data(m_block.data(), m_block.data() + m_block.size()));
        m_compressor->Flush(block);
        if (block.position != m_block.data()) m_output->Receive(ConstData(m_block.data(), block.position));
    }
    m_compressor.reset();
}

void CompressedFileWriter::ReceiveEnd()
{
    // After exactly pieceSize bytes m_pieces is still null and Deflate runs; one byte more sends
    // the first piece to the workers and leaves that single byte for Finish.
    if (m_pieces) {
        m_pieces->Finish(std::move(m_pending));
        m_pieces.reset();
    } else {
        Deflate(ConstData(m_pending.data(), m_pending.size()));
    }
    m_pending.clear();
    m_pending.shrink_to_fit();
    if (m_path) {
        const uint32_t crc = m_checksum.Checksum();
        const unsigned char bytes[4] = {static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
                                        static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
        // Overwrites the zeros that Start sent after the 8-byte signature. This comes before the
        // output's ReceiveEnd, where the file sink forces the file to disk.
        FileWriter patch(*m_path, uint64_t{8});
        patch << ConstData(bytes, sizeof bytes);
    }
    m_output->ReceiveEnd();
}
