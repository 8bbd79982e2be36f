#include "results/UncompressedFileWriter.h"

#include "results/ResultFileSignatures.h"

DataReceiver& UncompressedFileWriter::operator()(DataReceiver& out)
{
    m_output = &out;
    m_file = nullptr;
    return *this;
}

DataReceiver& UncompressedFileWriter::operator()(FileWritingPath& file, int64_t offset)
{
    m_file = &file;
    m_offset = offset;
    m_output = &m_sink(file, static_cast<uint64_t>(offset));
    return *this;
}

void UncompressedFileWriter::Start()
{
    m_checksum.Start();
    m_output->Start();
    m_output->Receive(UncompressedFileSignature());
    static const unsigned char placeholder[4] = {0, 0, 0, 0};
    m_output->Receive(ConstData(placeholder, sizeof placeholder));
}

void UncompressedFileWriter::Receive(ConstData data)
{
    m_checksum.Receive(data);
    m_output->Receive(data);
}

void UncompressedFileWriter::ReceiveEnd()
{
    if (m_file != nullptr) {
        const uint32_t value = m_checksum.Checksum();
        const unsigned char check[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                        static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
        FileWriter writer(*m_file, static_cast<uint64_t>(m_offset) + resultFileSignatureSize);
        writer << ConstData(check, sizeof check);
    }
    m_output->ReceiveEnd();
}
