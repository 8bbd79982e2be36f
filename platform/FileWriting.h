#pragma once
// Writing files by path. A FileWritingPath is a file opened read-write in one of four modes; it derives from
// the reading path, so a FileReader can read it back. A FileWriter writes at a position of its own (positioned
// writes, the descriptor's offset untouched; a short write is continued, never reported); a FileDataSink is
// the DataReceiver that writes a whole stream through one and, by default, forces the file to disk at the end
// of the stream.
//
// Writing here is in place. Replacing a file whole goes through a temporary file (platform/TemporaryFiles.h).

#include <cstdint>

#include "core/ByteSink.h"
#include "core/ConstData.h"
#include "core/DataReceiver.h"
#include "platform/FileLocation.h"
#include "platform/FileReading.h"
#include "platform/FileRetryLog.h"
#include "text/UStringRef.h"

namespace UnixPlatform {

class FileWritingPath : public FileReadingPath {
public:
    // Each closes any open descriptor first and opens read-write, close-on-exec, creating with 0666 less the
    // umask where the mode allows:
    //   OpenExisting       an existing file, contents kept       (missing: FileNotFoundError)
    //   OpenNew            a new file, created empty              (existing: FileExistsError)
    //   OpenExistingOrNew  either, contents kept
    //   OpenNewOrAsNew     either, truncated to 0 bytes
    //   OpenAppending      either, contents kept, every write landing at the end (Append)
    using FileReadingPath::OpenExisting;
    void OpenExisting(const ::FileLocation& location);
    void OpenNew(const ::FileLocation& location);
    void OpenExistingOrNew(const ::FileLocation& location);
    void OpenNewOrAsNew(const ::FileLocation& location);
    void OpenAppending(const ::FileLocation& location);

    // Writes the bytes at the file's end as it is at each write, whatever other descriptors (other processes)
    // wrote there since; for a file opened with OpenAppending. A short write is continued.
    void Append(ConstData data);

    // A new file without a name in the folder (O_TMPFILE): nobody sees it until LinkAs names it, and it
    // vanishes with its descriptor otherwise. Errors name `shownAs`. False, with nothing open, where the
    // system or the folder's file system cannot make one (or the folder cannot be written: the caller's
    // usual road then reports that).
    bool OpenUnnamed(const ::FileLocation& folder, const ::FileLocation& shownAs);
    // Gives the open unnamed file its first name, in the folder it was made in; false when a file (or
    // anything else) already has that name. Other failures throw.
    bool LinkAs(const ::FileLocation& name);

    // fsync of the file's data.
    void Flush() const;
    void FlushOnBrokenFilesystems() const { Flush(); }
    // Up to 8 attempts with pauses doubling from 16 ms; the location serves only the reports.
    void FlushOnBrokenFilesystemsWithRetry(const ::FileLocation& location, const FileRetryLog& log) const;
    // Truncates, or extends with zero bytes, to exactly the length.
    void SetLength(uint64_t length);

    // The writing path's table: as the reading path's, and EEXIST FileExistsError, ENOSPC FileDiskFullError.
    [[noreturn]] void ThrowWritingError(int32_t code) const;

private:
    void Open(const ::FileLocation& location, int flags);
};

class FileWriter {
public:
    FileWriter() = default;
    FileWriter(FileWritingPath& path, uint64_t position) : path(&path), position(position) {}

    void Start(FileWritingPath& p, uint64_t at)
    {
        path = &p;
        position = at;
    }
    uint64_t Position() const { return position; }
    void SetPosition(uint64_t p) { position = p; }

    FileWriter& operator<<(ConstData data);

private:
    FileWritingPath* path = nullptr;
    uint64_t position = 0;
};

}  // namespace UnixPlatform

class FileWritingPath : public UnixPlatform::FileWritingPath {
public:
    struct OpenExistingFile {};
    struct OpenNewFile {};
    struct OpenExistingFileOrNewFile {};
    struct OpenNewFileOrAsNewFile {};

    FileWritingPath() = default;
    explicit FileWritingPath(const FileLocation& location) { OpenExisting(location); }
    FileWritingPath(const FileLocation& location, OpenExistingFile) { OpenExisting(location); }
    FileWritingPath(const FileLocation& location, OpenNewFile) { OpenNew(location); }
    FileWritingPath(const FileLocation& location, OpenExistingFileOrNewFile) { OpenExistingOrNew(location); }
    FileWritingPath(const FileLocation& location, OpenNewFileOrAsNewFile) { OpenNewOrAsNew(location); }
};

class FileWriter : public ByteSink {
public:
    struct WritePositionEndOfFile {};

    FileWriter() = default;
    FileWriter(UnixPlatform::FileWritingPath& path, WritePositionEndOfFile) : writer(path, path.Length()) {}
    FileWriter(UnixPlatform::FileWritingPath& path, uint64_t position) : writer(path, position) {}
    virtual ~FileWriter() = default;

    void Start(UnixPlatform::FileWritingPath& path, uint64_t position) { writer.Start(path, position); }
    uint64_t Position() const { return writer.Position(); }
    void SetPosition(uint64_t p) { writer.SetPosition(p); }

    FileWriter& operator<<(ConstData data) override
    {
        writer << data;
        return *this;
    }
    // The text's UTF-8 bytes as they are.
    FileWriter& operator<<(const UStringRef<UTF8>& text)
    {
        writer << ConstData(text.begin(), text.SizeInUnits());
        return *this;
    }

private:
    UnixPlatform::FileWriter writer;
};

// Writes a stream into an open file from an offset; in FlushOnEnd mode (the default) the file is synchronised
// with the disk when the stream ends. The path is not owned and must outlive the sink.
class FileDataSink : public DataReceiver {
public:
    enum FlushMode : int32_t { FlushOnEnd = 0, DoNotFlush = 1 };

    FileDataSink() = default;
    explicit FileDataSink(FlushMode mode) : flushMode(mode) {}

    DataReceiver& operator()(UnixPlatform::FileWritingPath& p, uint64_t at)
    {
        path = &p;
        offset = at;
        return *this;
    }

    using DataReceiver::Receive;
    void Start() override;
    void Receive(ConstData data) override;
    void ReceiveEnd() override;

private:
    UnixPlatform::FileWritingPath* path = nullptr;
    uint64_t offset = 0;
    FileWriter writer;
    FlushMode flushMode = FlushOnEnd;
};
