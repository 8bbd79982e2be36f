#pragma once
// The compressed-file format as the file layer's CompressFile and UncompressFile use it
// (platform/FileCompression.h): installed when the relay starts.

#include "platform/FileCompression.h"

class SiteCompressedFileFormat : public CompressedFileFormat {
public:
    std::unique_ptr<DataReceiver> MakeWriter(UnixPlatform::FileWritingPath& destination, uint64_t sizeHint) const override;
    void Read(const FileLocation& source, DataReceiver& plain) const override;
};

// Installs the process's one SiteCompressedFileFormat.
void InstallCompressedFileFormat();
