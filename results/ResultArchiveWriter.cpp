#include "results/ResultArchiveWriter.h"

#include "platform/FileItem.h"
#include "platform/FileReading.h"
#include "results/FileItemSize.h"

void ResultArchiveWriter::Start()
{
    m_out->Start();
}

DataReceiver& ResultArchiveWriter::StartFile(uint64_t size)
{
    unsigned char length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<unsigned char>(size >> (56 - 8 * i));
    m_out->Receive(Separator());
    m_out->Receive(ConstData(length, sizeof length));
    return m_content(*m_out);
}

void ResultArchiveWriter::ReceiveEnd()
{
    m_out->ReceiveEnd();
}

void ArchiveResultFile(ResultArchiveReceiver& archive, const FileLocation& file)
{
    const uint64_t size = ExaminedFileSize(file);
    ReadFile(file, archive.StartFile(size), 0, size, nullptr);
    if (ExaminedFileSize(file) != size)
        throw ArchivedFileChanged(file, 0);
}

void ArchiveResultString(ResultArchiveReceiver& archive, const UStringRef<UTF8>& text)
{
    DataReceiver& content = archive.StartFile(text.SizeInBytes());
    content.Receive(ConstData(text.begin(), text.SizeInBytes()));
    content.ReceiveEnd();
}
