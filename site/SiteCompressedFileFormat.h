#pragma once
// The compressed-file format as the file layer's CompressFile and UncompressFile use it
// (platform/FileCompression.h), and as the protected-secrets transform writes it: installed when the relay
// starts.

#include "platform/FileCompression.h"

class SiteCompressedFileFormat : public CompressedFileFormat {
public:
    std::unique_ptr<DataReceiver> MakeWriter(UnixPlatform::FileWritingPath& destination, uint64_t sizeHint) const override;
    void Read(const FileLocation& source, DataReceiver& plain) const override;
};

// Installs the process's one SiteCompressedFileFormat.
void InstallCompressedFileFormat();

// A compressed-file writer in stream mode (its check value stays zero) bound to the output: the writer of
// the compressed transform of protected files (trust/STDFileCoders.h).
std::unique_ptr<DataReceiver> MakeStreamCompressedFileWriter(DataReceiver& output);
// Installs it there.
void InstallCompressedFileWriterMaker();
