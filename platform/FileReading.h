#pragma once
// Reading files by path. A FileReadingPath is a descriptor opened read-only that remembers its location; a
// FileReader pulls bytes from such a path (or from a FileWritingPath, which derives from it) at a position of
// its own (positioned reads, so several readers may share one path). ReadFile and ReadFileRange push a whole
// file or a byte range into a receiver, up to 64 KiB at a time. CarbonCopyingReader, DataCounter and
// InterruptibleReceiver are small adapters of the stream interfaces that belong with them.
//
// Reading into a MessageReceiver goes through the message parser of formats/, which offers those forms.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "core/Buffer.h"
#include "core/ConstData.h"
#include "core/DataReader.h"
#include "core/DataReceiver.h"
#include "core/LineReceiver.h"
#include "core/Range.h"
#include "platform/FileLocation.h"

namespace UnixPlatform {

class FileReadingPath {
public:
    FileReadingPath() = default;
    FileReadingPath(const FileReadingPath&) = delete;
    FileReadingPath& operator=(const FileReadingPath&) = delete;
    // Closes the descriptor; an error of the close is swallowed.
    virtual ~FileReadingPath();

    // Opens an existing file read-only (close-on-exec), closing any descriptor open before. "/proc/kmsg" is
    // refused with FileIOError (code 0). The flag has no effect on this platform.
    virtual void OpenExisting(const ::FileLocation& location, const bool flag);

    // The file's length; all ones when its end cannot be found by seeking (from then on for good).
    uint64_t Length() const;
    // Nothing when closed; otherwise closes and marks the path closed, then reports a failed close. A path over
    // a descriptor it shares lets go of it instead.
    virtual void Close();

    bool IsOpen() const { return descriptor != -1; }
    int Descriptor() const { return descriptor; }
    const ::FileLocation& Location() const { return location; }

    // The reading path's table: EPERM, EACCES FilePermissionError; ENOENT FileNotFoundError; EAGAIN
    // FileLockError; ENOMEM, ENFILE, EMFILE FileResourceError; ENOTDIR, ENAMETOOLONG DirectoryNotFoundError;
    // any other FileIOError; nothing for 0.
    void ThrowError(const ::FileLocation& where, int32_t code) const;

protected:
    ::FileLocation location;
    int descriptor = -1;
    mutable bool endUnseekable = false;
};

class FileReader {
public:
    FileReader() = default;

    void Start(FileReadingPath& path, uint64_t offset);
    // Whether bytes remain after the position. Without a known length, a one-byte probe decides.
    bool Unfinished() const;
    // One read of at most the buffer's free space at the position; 0 bytes at the end of the file.
    FileReader& operator>>(Buffer& out);
    // One read of the whole range; a shorter read throws EndOfFileError (code 97) after advancing.
    FileReader& operator>>(Data out);

    uint64_t Position() const { return position; }
    void SetPosition(uint64_t p) { position = p; }
    uint64_t Length() const { return length; }
    FileReadingPath* Path() const { return path; }

    // The reader's table: EPERM, EACCES FilePermissionError; EINVAL FileSeekError; 97 EndOfFileError; any
    // other FileIOError; nothing for 0.
    void ThrowError(int32_t code) const;

    // The error number the reader uses for a read that ended before its range was filled.
    static constexpr int32_t endOfFile = 97;

private:
    void SeekToPosition() const;
    ssize_t ReadAtPosition(void* into, size_t size) const;

    FileReadingPath* path = nullptr;
    uint64_t position = 0;
    uint64_t length = 0;
    mutable unsigned char probeByte = 0;
    mutable bool probed = false;
    mutable bool atEnd = false;
};

}  // namespace UnixPlatform

class FileReadingPath : public UnixPlatform::FileReadingPath {
public:
    FileReadingPath() = default;
    FileReadingPath(const FileLocation& location, const bool flag) { OpenExisting(location, flag); }
};

// A DataReader over a file from a byte offset.
class FileReader : public DataReader {
public:
    FileReader() = default;
    FileReader(UnixPlatform::FileReadingPath& path, uint64_t offset) { Start(path, offset); }

    void Start(UnixPlatform::FileReadingPath& path, uint64_t offset) { reader.Start(path, offset); }

    // Back to offset 0; path and length stay.
    void Reset() override { reader.SetPosition(0); }
    bool Finished() const override { return !reader.Unfinished(); }
    bool Unfinished() const override { return !Finished(); }
    DataReader& operator>>(Buffer& out) override
    {
        reader >> out;
        return *this;
    }
    DataReader& operator>>(Data out) override
    {
        reader >> out;
        return *this;
    }

    uint64_t Position() const { return reader.Position(); }
    void SetPosition(uint64_t p) { reader.SetPosition(p); }
    UnixPlatform::FileReader& Platform() { return reader; }

private:
    UnixPlatform::FileReader reader;
};

// Charged after each chunk a long read has delivered (for example to pace it); optional everywhere.
class CpuBudget {
public:
    virtual ~CpuBudget() = default;
    virtual void Spend() = 0;
};

// The bytes of the range from the reader's path: Start, the bytes, ReceiveEnd. Stops early, without an error,
// when the file ends before the range does.
void ReadFileRange(FileReader& reader, const Range<uint64_t>& range, DataReceiver& receiver);

// The file from the offset to its end (or to the end offset, not included). The receiver is started before the
// file is opened; a file that ends before the end offset throws FileReadingLoopEndOfFileError.
void ReadFile(const FileLocation& location, DataReceiver& receiver, uint64_t start, CpuBudget* budget);
void ReadFile(const FileLocation& location, DataReceiver& receiver, uint64_t start, uint64_t end, CpuBudget* budget);
// The same bytes cut into lines.
void ReadFile(const FileLocation& location, LineReceiver& receiver, uint64_t start);
void ReadFile(const FileLocation& location, LineReceiver& receiver, uint64_t start, uint64_t end);

// A reader that also hands every byte it reads to a receiver (which its owner starts and ends).
class CarbonCopyingReader : public DataReader {
public:
    CarbonCopyingReader() = default;
    DataReader& operator()(DataReader& source, DataReceiver& copy);

    void Reset() override;
    bool Finished() const override;
    using DataReader::operator>>;
    DataReader& operator>>(Buffer& out) override;

private:
    DataReceiver* copy = nullptr;
    DataReader* source = nullptr;
};

class Interruptor;

// Asks the interruptor before every event whether to stop (StopRequest), then passes the event on. Both
// partners are borrowed from operator() to the end of the stream.
class InterruptibleReceiver : public DataReceiver {
public:
    InterruptibleReceiver() = default;
    DataReceiver& operator()(const Interruptor& interruptor, DataReceiver& next);

    using DataReceiver::Receive;
    void Start() override;
    void Receive(ConstData data) override;
    void ReceiveEnd() override;

private:
    DataReceiver* next = nullptr;
    const Interruptor* interruptor = nullptr;
};

// Counts the bytes of a stream; the count sticks at all ones (and overflowed is set) past 2^64 - 1.
class DataCounter : public DataReceiver {
public:
    using DataReceiver::Receive;
    void Start() override;
    void Receive(ConstData data) override;
    void ReceiveEnd() override {}

    uint64_t count = 0;
    bool overflowed = false;
};

namespace FileUtilitiesPL {
// The process's working directory; the empty location when it cannot be read (or is 1024 bytes or longer).
FileLocation GetCurrentDirectory();
}  // namespace FileUtilitiesPL
