#pragma once
// The site archive: a sequence of records, each
//   ["2" when the name is non-ASCII UTF-8] kind ("_" 4-byte size, "1" 8-byte size)
//   name length (with its NUL, 1-255; 0 ends the archive) | name | NUL
//   time length | time text ("Tue, 15 Dec 2026 05:50:36 +0000") | size, little-endian | content
// and the end record "_" 0x00. A folder's name ends with "/" and has size 0. Usually written inside the
// compressed-file form.

#include <cstdint>
#include <optional>

#include "core/DataAppender.h"
#include "core/DataReceiver.h"
#include "core/DebuggableException.h"
#include "platform/FileLocation.h"
#include "platform/FileWriting.h"
#include "site/CompressedFileWriter.h"
#include "text/UStringRef.h"
#include "text/time/Instant.h"

// An empty or too long name.
class ArchiveWriterError : public DebuggableException {};
// A file at or above the size limit of the archive.
class ArchiveWriterFileTooBigError : public ArchiveWriterError {};

class ArchiveWriter {
public:
    enum Format : int32_t { compressed = 0, plain = 1 };
    enum MaxFileSize : int32_t { sizes32Bit = 0, sizes64Bit = 1 };
    enum FilenameEncoding : int32_t { defaultEncoding = 0 };

    // Both start the output.
    ArchiveWriter(UnixPlatform::FileWritingPath& path, Format format, MaxFileSize maxSize, FilenameEncoding encoding);
    ArchiveWriter(DataReceiver& receiver, Format format, MaxFileSize maxSize, FilenameEncoding encoding);
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    void StartDirectory(const UStringRef<UTF8>& name, const Instant& modified);
    // The receiver of exactly `size` content bytes (not counted here).
    DataReceiver& StartFile(const UStringRef<UTF8>& name, const Instant& modified, uint64_t size);
    // A folder record for a folder, else a file record with the file's bytes.
    void AddFile(const FileLocation& location, const UStringRef<UTF8>& name, const Instant& modified);
    // The end record; ends the output.
    void End();

private:
    void WriteHeader(ConstData name, bool folder, const Instant& modified, uint64_t size);

    CompressedFileWriter m_compressor;
    FileDataSink m_sink;
    uint64_t m_limit;
    FilenameEncoding m_encoding;
    DataAppender m_appender;
    DataReceiver* m_output = nullptr;
};
