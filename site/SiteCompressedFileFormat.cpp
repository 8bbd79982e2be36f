#include "site/SiteCompressedFileFormat.h"

#include "site/CompressedFileReader.h"
#include "site/CompressedFileWriter.h"

std::unique_ptr<DataReceiver> SiteCompressedFileFormat::MakeWriter(UnixPlatform::FileWritingPath& destination,
                                                                   uint64_t) const
{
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
    static const SiteCompressedFileFormat format;
    SetCompressedFileFormat(&format);
}
