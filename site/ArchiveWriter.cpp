#include "site/ArchiveWriter.h"

#include <sys/stat.h>

#include "core/StartReceiveAndEnd.h"
#include "formats/URLTextCoding.h"
#include "platform/FileItem.h"
#include "platform/FileReading.h"
#include "platform/FileReadingLoop.h"
#include "text/time/TimeObject.h"
#include "text/time/TimeText.h"
#include "text/time/TimeZone.h"

namespace {

uint64_t LimitOf(ArchiveWriter::MaxFileSize maxSize)
{
    return maxSize == ArchiveWriter::sizes64Bit ? 0xFFFFFFFFFFFFFFFFull : 0xFFFFFFFFull;
}

}  // namespace

ArchiveWriter::ArchiveWriter(UnixPlatform::FileWritingPath& path, Format format, MaxFileSize maxSize,
                             FilenameEncoding encoding)
    : m_limit(LimitOf(maxSize)), m_encoding(encoding)
{
    m_output = format == compressed ? &m_compressor(path, 0) : &m_sink(path, 0);
    m_output->Start();
}

ArchiveWriter::ArchiveWriter(DataReceiver& receiver, Format format, MaxFileSize maxSize, FilenameEncoding encoding)
    : m_limit(LimitOf(maxSize)), m_encoding(encoding)
{
    m_output = format == compressed ? &m_compressor(receiver) : &receiver;
    m_output->Start();
}

void ArchiveWriter::WriteHeader(ConstData name, bool folder, const Instant& modified, uint64_t size)
{
    const unsigned nameLength = name.Length() + (folder ? 1u : 0u);
    if (nameLength + 1 > 255)
        throw ArchiveWriterError();
    const auto timeText = TimeToText(TimeObject(modified, TimeZone::GMT()));
    const ConstData time = timeText;

    BufferOfSize<2 + 1 + 256 + 1 + 255 + 8> header;
    if (!IsUSAsciiData(name))
        header.Put('2');
    header.Put(size > 0xFFFFFFFFull ? '1' : '_');
    header.Put(static_cast<unsigned char>(nameLength + 1));
    header << name;
    if (folder)
        header.Put('/');
    header.Put(0);
    header.Put(static_cast<unsigned char>(time.Length()));
    header << time;
    const unsigned sizeBytes = size > 0xFFFFFFFFull ? 8 : 4;
    for (unsigned i = 0; i < sizeBytes; ++i)
        header.Put(static_cast<unsigned char>(size >> (8 * i)));
    m_output->Receive(header.Filled());
}

void ArchiveWriter::StartDirectory(const UStringRef<UTF8>& name, const Instant& modified)
{
    if (name.IsEmpty())
        throw ArchiveWriterError();
    WriteHeader(ConstData(name.begin(), name.SizeInUnits()), true, modified, 0);
}

DataReceiver& ArchiveWriter::StartFile(const UStringRef<UTF8>& name, const Instant& modified, uint64_t size)
{
    if (size >= m_limit)
        throw ArchiveWriterFileTooBigError();
    if (name.IsEmpty())
        throw ArchiveWriterError();
    WriteHeader(ConstData(name.begin(), name.SizeInUnits()), false, modified, size);
    return m_appender(*m_output);
}

void ArchiveWriter::AddFile(const FileLocation& location, const UStringRef<UTF8>& name, const Instant& modified)
{
    // One opening tells a folder from a file and gives the length; the content is read in large chunks: a
    // whole site is packed file by file.
    FileReadingPath path(location, false);
    struct stat info {};
    if (::fstat(path.Descriptor(), &info) == 0 && S_ISDIR(info.st_mode)) {
        path.Close();
        StartDirectory(name, modified);
        return;
    }
    UnixPlatform::FileReader reader;
    reader.Start(path, 0);
    const uint64_t length = reader.Length();
    DataReceiver& content = StartFile(name, modified, length);
    // Bounded by the length in the header, so a file that grows meanwhile cannot break the records.
    content.Start();
    unsigned char buffer[65536];
    while (reader.Position() < length) {
        const uint64_t left = length - reader.Position();
        const unsigned take = left < sizeof buffer ? static_cast<unsigned>(left) : static_cast<unsigned>(sizeof buffer);
        reader >> Data(buffer, buffer + take);  // a file that shrank meanwhile throws EndOfFileError
        content.Receive(ConstData(buffer, buffer + take));
    }
    path.Close();
    content.ReceiveEnd();
}

void ArchiveWriter::End()
{
    static const unsigned char endRecord[2] = {'_', 0};
    m_output->Receive(ConstData(endRecord, sizeof endRecord));
    m_output->ReceiveEnd();
}
