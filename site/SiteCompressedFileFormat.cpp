/*
 * Connects the compressed-file reader and writer to the two places that use them through installed
 * pointers: the file layer's format and the maker of stream writers for protected files.
 */
#include "site/SiteCompressedFileFormat.h"

#include "site/CompressedFileReader.h"
#include "site/CompressedFileWriter.h"
#include "trust/STDFileCoders.h"

std::unique_ptr<DataReceiver> SiteCompressedFileFormat::MakeWriter(UnixPlatform::FileWritingPath& destination,
                                                                   uint64_t) const
{
    // The size hint goes unused; the writer is bound to the destination before it is returned.
    auto writer = std::make_unique<CompressedFileWriter>();
    (*writer)(destination, 0);
    return writer;
}

void SiteCompressedFileFormat::Read(const FileLocation& source, DataReceiver& plain) const
{
    ReadCompressedFile(source, plain);
}

void InstallCompressedFileFormat()
{
    // Static because only its address is handed over: the object must outlive this call, and
    // repeated calls install the same one.
    static const SiteCompressedFileFormat format;
    SetCompressedFileFormat(&format);
}

std::unique_ptr<DataReceiver> MakeStreamCompressedFileWriter(DataReceiver& output)
{
    auto writer = std::make_unique<CompressedFileWriter>();
    (*writer)(output);
    return writer;
}

void InstallCompressedFileWriterMaker() { SetCompressedFileWriterMaker(&MakeStreamCompressedFileWriter); }
