/*
 * Packs and unpacks whole files through one process-wide format object held in an atomic pointer.
 * Both directions look the format up before they open the destination, so a call with none
 * installed throws and leaves an existing destination untouched.
 */
#include "platform/FileCompression.h"

#include <atomic>

#include "platform/FileReading.h"

namespace {

std::atomic<const CompressedFileFormat*> installedFormat{nullptr};

const CompressedFileFormat& RequireFormat()
{
    const CompressedFileFormat* format = installedFormat.load(std::memory_order_acquire);
    if (!format)
        throw CompressedFileFormatMissing();
    return *format;
}

}  // namespace

void SetCompressedFileFormat(const CompressedFileFormat* format)
{
    // Pairs with the acquire loads: a thread that sees the pointer also sees the format object
    // fully built.
    installedFormat.store(format, std::memory_order_release);
}

const CompressedFileFormat* GetCompressedFileFormat() { return installedFormat.load(std::memory_order_acquire); }

void CompressFile(const FileLocation& source, const FileLocation& destination)
{
    const CompressedFileFormat& format = RequireFormat();
    uint64_t sizeHint = 0;
    {
        FileReadingPath probe(source, false);
        sizeHint = probe.Length();
    }
    FileWritingPath out(destination, FileWritingPath::OpenNewFileOrAsNewFile());
    std::unique_ptr<DataReceiver> writer = format.MakeWriter(out, sizeHint);
    ReadFile(source, *writer, 0, nullptr);
    // The writer was given a reference to out, so it is destroyed while out is still open.
    writer.reset();
    out.Close();
}

void UncompressFile(const FileLocation source, const FileLocation& destination)
{
    const CompressedFileFormat& format = RequireFormat();
    FileWritingPath out(destination, FileWritingPath::OpenNewFileOrAsNewFile());
    FileDataSink sink;
    format.Read(source, sink(out, 0));
    out.Close();
}
