#include "site/CompressedFileWriter.h"

DataReceiver& CompressedFileWriter::operator()(DataReceiver& output)
{
    m_output = &output;
    m_path = nullptr;
    return *this;
}

DataReceiver& CompressedFileWriter::operator()(UnixPlatform::FileWritingPath& path, uint64_t offset)
{
    m_path = &path;
    m_output = &m_sink(path, offset);
    return *this;
}

void CompressedFileWriter::Start()
{
    m_checksum.Start();
    m_compressor.emplace(ZlibFilter::deflateZlib);
    m_output->Start();
    m_output->Receive(CompressedFileSignature());
    static const unsigned char zeros[4] = {0, 0, 0, 0};
    m_output->Receive(ConstData(zeros, sizeof zeros));
}

void CompressedFileWriter::Receive(ConstData data)
{
    m_checksum.Receive(data);
    ConstBuffer input(data);
    while (!input.AtEnd()) {
        Buffer block(Data(m_block.data(), m_block.data() + m_block.size()));
        (*m_compressor)(input, block);
        if (block.position != m_block.data()) m_output->Receive(ConstData(m_block.data(), block.position));
    }
}

void CompressedFileWriter::ReceiveEnd()
{
    while (!m_compressor->Flushed()) {
        Buffer block(Data(m_block.data(), m_block.data() + m_block.size()));
        m_compressor->Flush(block);
        if (block.position != m_block.data()) m_output->Receive(ConstData(m_block.data(), block.position));
    }
    if (m_path) {
        const uint32_t crc = m_checksum.Checksum();
        const unsigned char bytes[4] = {static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
                                        static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
        FileWriter patch(*m_path, uint64_t{8});
        patch << ConstData(bytes, sizeof bytes);
    }
    m_output->ReceiveEnd();
}
