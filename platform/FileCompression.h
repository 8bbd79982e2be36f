#pragma once
// Whole files to and from the relay's compressed-file format ("##SC001", a zlib body and a checksum).
//
// Upward link: the format's writer and reader belong to the site content formats, above this layer. That
// layer installs them here with SetCompressedFileFormat when the relay starts; until then CompressFile and
// UncompressFile throw CompressedFileFormatMissing. Tests install a double.

#include <cstdint>
#include <memory>

#include "core/DataReceiver.h"
#include "core/DebuggableException.h"
#include "platform/FileLocation.h"
#include "platform/FileWriting.h"

class CompressedFileFormat {
public:
    virtual ~CompressedFileFormat() = default;
    // A receiver that writes the compressed-file form of what it receives into the open destination
    // (Start, Receive, ReceiveEnd write the file).
    virtual std::unique_ptr<DataReceiver> MakeWriter(UnixPlatform::FileWritingPath& destination,
                                                     uint64_t sizeHint) const = 0;
    // Reads a file of the format and feeds its plain content to the receiver: Start, the pieces, ReceiveEnd.
    virtual void Read(const FileLocation& source, DataReceiver& plain) const = 0;
};

// No compressed-file format has been installed.
class CompressedFileFormatMissing : public DebuggableException {};

// Installs the format (not owned; it must outlive every use); null removes it.
void SetCompressedFileFormat(const CompressedFileFormat* format);
const CompressedFileFormat* GetCompressedFileFormat();

// The destination is created or truncated; file errors come from the file layer and leave the destination as
// far as it was written.
void CompressFile(const FileLocation& source, const FileLocation& destination);
void UncompressFile(const FileLocation source, const FileLocation& destination);
