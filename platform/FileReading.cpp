/*
 * Moves bytes from files to receivers in two layers. The lower one reads from a descriptor at a
 * position the reader keeps itself and turns error numbers into exceptions. The upper one drives
 * that reader, directly or through a FileReadingLoop, and hands each chunk on between Start and
 * ReceiveEnd. An exception on the way skips ReceiveEnd, so a receiver that gets this call knows
 * the read finished without one. Readers and adapters hold plain pointers to their partners, which
 * must outlive their use.
 */
#include "platform/FileReading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/CheckedArithmetic.h"
#include "core/LineMaker.h"
#include "platform/FileErrors.h"
#include "platform/FileReadingLoop.h"
#include "platform/Interruptor.h"
#include "platform/RetrySystemCalls.h"

namespace {
// Bytes a whole-file read hands on at a time: few system calls, yet a stop is still noticed quickly.
constexpr size_t kReadChunk = 64 * 1024;
}  // namespace

namespace UnixPlatform {

namespace {

// Cannot collide with a real length, because file sizes and offsets are signed 64-bit values and
// stop at 2^63 - 1.
constexpr uint64_t kUnknownLength = ~uint64_t(0);

// ESPIPE is this platform's word for a descriptor that cannot seek; it means what EINVAL means here.
bool CannotSeek(int code)
{
    return code == EINVAL || code == ESPIPE;
}

bool IsRefused(const ::FileLocation& location)
{
    // On Linux a read of this file takes kernel messages away from other readers and waits while
    // there are none.
    return location.Compare(::FileLocation(U8("/proc/kmsg"))) == 0;
}

ssize_t ReadRetrying(int descriptor, void* into, size_t size)
{
    ssize_t n;
    do {
        // A signal that arrives before any byte was transferred fails the call with EINTR, so
        // repeating it loses nothing. A short count is returned as it is, not topped up.
        n = ::read(descriptor, into, size);
    } while (n == -1 && errno == EINTR);
    return n;
}

ssize_t ReadAtRetrying(int descriptor, void* into, size_t size, uint64_t position)
{
    ssize_t n;
    do {
        // pread64 neither uses nor moves the descriptor's offset, which is what lets readers with
        // different positions share one descriptor.
        n = ::pread64(descriptor, into, size, static_cast<off64_t>(position));
    } while (n == -1 && errno == EINTR);
    return n;
}

}  // namespace

FileReadingPath::~FileReadingPath()
{
    // An exception leaving a destructor would end the program. The virtual call reaches this
    // class's Close here, since any derived part is already destroyed.
    try {
        Close();
    } catch (...) {
    }
}

void FileReadingPath::OpenExisting(const ::FileLocation& where, const bool)
{
    Close();
    location = where;
    // The flag describes the previous descriptor, so it must not carry over to the new one.
    endUnseekable = false;
    if (IsRefused(where)) throw FileIOError(where, 0);
    if (where.IsEmpty()) throw EmptyFileLocationError();
    const int fd = RETRY_open3(where.LibPath().c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd == -1) ThrowError(where, errno);
    // Stored only after a successful open; after any throw above, the path is closed.
    descriptor = fd;
}

uint64_t FileReadingPath::Length() const
{
    if (endUnseekable) return kUnknownLength;
    if (descriptor == -1) throw FileNotOpenError(location, 0);
    // A regular file's length is its size: one call instead of three seeks.
    struct stat64 info;
    if (::fstat64(descriptor, &info) == 0 && S_ISREG(info.st_mode)) return static_cast<uint64_t>(info.st_size);
    // For anything but a regular file the end is found by seeking there. The offset belongs to the
    // descriptor and may be in use elsewhere, so it is remembered first and put back afterwards.
    const int64_t current = Seek64(descriptor, 0, SEEK_CUR);
    if (current == -1) {
        if (CannotSeek(errno)) {
            endUnseekable = true;
            return kUnknownLength;
        }
        ThrowError(location, errno);
    }
    const int64_t end = Seek64(descriptor, 0, SEEK_END);
    if (end == -1) {
        if (CannotSeek(errno)) {
            endUnseekable = true;
            return kUnknownLength;
        }
        ThrowError(location, errno);
    }
    if (Seek64(descriptor, current, SEEK_SET) == -1) ThrowError(location, errno);
    return static_cast<uint64_t>(end);
}

void FileReadingPath::Close()
{
    if (descriptor == -1) return;
    const int fd = descriptor;
    // Cleared before the close, so that a failed close is not repeated by a later Close or the
    // destructor. By then the number could belong to a file another thread has opened.
    descriptor = -1;
    if (RETRY_close(fd) != 0) ThrowError(location, errno);
}

void FileReadingPath::ThrowError(const ::FileLocation& where, int32_t code) const
{
    ThrowFileError(where, code);
}

// ---- FileReader ----

void FileReader::Start(FileReadingPath& p, uint64_t offset)
{
    path = &p;
    // The length is taken once; later growth or shrinking of the file does not change it.
    length = p.Length();
    position = offset;
    probed = false;
    atEnd = false;
}

void FileReader::ThrowError(int32_t code) const
{
    const ::FileLocation& where = path ? path->Location() : ::FileLocation();
    switch (code) {
    case 0:
        return;
    case EPERM:
    case EACCES:
        throw FilePermissionError(where, code);
    case EINVAL:
        throw FileSeekError(where, code);
    case endOfFile:
        throw EndOfFileError(where, code);
    default:
        throw FileIOError(where, code);
    }
}

void FileReader::SeekToPosition() const
{
    if (!path || !path->IsOpen()) throw FileNotOpenError(path ? path->Location() : ::FileLocation(), 0);
    // A position above INT64_MAX would turn negative in the cast, so it is rejected before the
    // seek and reported as EINVAL, hence FileSeekError. errno counts only when the seek really
    // ran.
    if (position > static_cast<uint64_t>(INT64_MAX) ||
        Seek64(path->Descriptor(), static_cast<int64_t>(position), SEEK_SET) == -1)
        ThrowError(position > static_cast<uint64_t>(INT64_MAX) ? EINVAL : errno);
}

bool FileReader::Unfinished() const
{
    if (!path) return false;
    // With a known length no system call is made: at position 10 of 10 the answer is false, even
    // if the file has grown since Start.
    if (length != kUnknownLength) return position < length;
    if (atEnd) return false;
    if (!path->IsOpen() || position > static_cast<uint64_t>(INT64_MAX) ||
        Seek64(path->Descriptor(), static_cast<int64_t>(position), SEEK_SET) == -1) {
        atEnd = true;
        return false;
    }
    // The probe moves the descriptor's offset but not position, so the next read delivers the
    // probed byte again.
    if (ReadRetrying(path->Descriptor(), &probeByte, 1) == 1)
        probed = true;
    else
        atEnd = true;
    return probed;
}

ssize_t FileReader::ReadAtPosition(void* into, size_t size) const
{
    if (!path || !path->IsOpen()) throw FileNotOpenError(path ? path->Location() : ::FileLocation(), 0);
    if (position > static_cast<uint64_t>(INT64_MAX)) ThrowError(EINVAL);
    // A positioned read spares the seek; a descriptor that cannot seek takes the old road and its errors.
    const ssize_t n = ReadAtRetrying(path->Descriptor(), into, size, position);
    // Other failures go back as -1 with errno intact for the caller to throw. After ESPIPE the
    // seek below normally fails the same way, which ThrowError reports as FileIOError.
    if (n != -1 || errno != ESPIPE) return n;
    SeekToPosition();
    return ReadRetrying(path->Descriptor(), into, size);
}

FileReader& FileReader::operator>>(Buffer& out)
{
    probed = false;
    const ssize_t n = ReadAtPosition(out.position, out.FreeSpace());
    if (n == -1) ThrowError(errno);
    position += static_cast<uint64_t>(n);
    out.Advance(static_cast<unsigned>(n));
    return *this;
}

FileReader& FileReader::operator>>(Data out)
{
    // Returns before the path is looked at, so an empty range succeeds even on a closed path.
    if (out.Length() == 0) return *this;
    probed = false;
    const ssize_t n = ReadAtPosition(out.begin(), out.Length());
    if (n == -1) ThrowError(errno);
    // Advanced before the length check: if 10 bytes are wanted and 4 arrive, position moves by 4
    // and then EndOfFileError is thrown.
    position += static_cast<uint64_t>(n);
    if (static_cast<size_t>(n) != out.Length()) ThrowError(endOfFile);
    return *this;
}

}  // namespace UnixPlatform

void ReadFileRange(FileReader& reader, const Range<uint64_t>& range, DataReceiver& receiver)
{
    reader.SetPosition(range.begin);
    receiver.Start();
    const std::unique_ptr<unsigned char[]> held(new unsigned char[kReadChunk]);
    unsigned char* const storage = held.get();
    while (reader.Position() < range.end && reader.Unfinished()) {
        const uint64_t left = range.end - reader.Position();
        // The buffer never reaches past the range. For 100000 bytes the first read may take 65536
        // and the next 34464.
        Buffer buffer(storage, storage + (left < kReadChunk ? static_cast<size_t>(left) : kReadChunk));
        reader >> buffer;
        const auto count = static_cast<unsigned>(buffer.position - storage);
        if (count == 0) break;  // the file became shorter than its recorded length
        if (reader.Position() <= range.end) {
            receiver.Receive(ConstData(storage, count));
        } else {
            const uint64_t beyond = reader.Position() - range.end;
            receiver.Receive(ConstData(storage, count - static_cast<unsigned>(beyond)));
        }
    }
    receiver.ReceiveEnd();
}

namespace {

void ReadFileLoop(const FileLocation& location, DataReceiver& receiver, uint64_t start, const uint64_t* end,
                  CpuBudget* budget)
{
    receiver.Start();
    FileReadingPath path(location, false);
    const std::unique_ptr<unsigned char[]> storage(new unsigned char[kReadChunk]);
    FileReadingLoop loop(Data(storage.get(), storage.get() + kReadChunk));
    // A null pointer means "to the path's length". An end of 0 is a real offset and gives an empty
    // range.
    if (end)
        loop.Start(path, start, *end);
    else
        loop.Start(path, start);
    for (; loop.Remaining() != 0; ++loop) {
        receiver.Receive(loop.Chunk());
        if (budget) budget->Spend();
    }
    // Closed explicitly, because the destructor would swallow a close error; here it is thrown
    // before the receiver is told that the stream is complete.
    path.Close();
    receiver.ReceiveEnd();
}

}  // namespace

void ReadFile(const FileLocation& location, DataReceiver& receiver, uint64_t start, CpuBudget* budget)
{
    ReadFileLoop(location, receiver, start, nullptr, budget);
}

void ReadFile(const FileLocation& location, DataReceiver& receiver, uint64_t start, uint64_t end, CpuBudget* budget)
{
    ReadFileLoop(location, receiver, start, &end, budget);
}

void ReadFile(const FileLocation& location, LineReceiver& receiver, uint64_t start)
{
    LineMaker maker;
    ReadFile(location, maker(receiver), start, nullptr);
}

void ReadFile(const FileLocation& location, LineReceiver& receiver, uint64_t start, uint64_t end)
{
    LineMaker maker;
    ReadFile(location, maker(receiver), start, end, nullptr);
}

// ---- adapters ----

DataReader& CarbonCopyingReader::operator()(DataReader& from, DataReceiver& to)
{
    source = &from;
    copy = &to;
    return *this;
}

void CarbonCopyingReader::Reset()
{
    // Only the source goes back. The receiver is not told, so bytes read again are handed to it
    // again.
    source->Reset();
}

bool CarbonCopyingReader::Finished() const
{
    return source->Finished();
}

DataReader& CarbonCopyingReader::operator>>(Buffer& out)
{
    unsigned char* const before = out.position;
    // The window covers the free space of out itself, so the source writes straight into the
    // caller's memory and the receiver sees the bytes there. out advances last: if the receiver
    // throws, out does not show them, although the source has moved on.
    Buffer window(out.position, out.end);
    *source >> window;
    const auto count = static_cast<unsigned>(window.position - before);
    copy->Receive(ConstData(before, count));
    out.Advance(count);
    return *this;
}

DataReceiver& InterruptibleReceiver::operator()(const Interruptor& stop, DataReceiver& to)
{
    interruptor = &stop;
    next = &to;
    return *this;
}

void InterruptibleReceiver::Start()
{
    interruptor->ThrowOnStopRequest();
    next->Start();
}

void InterruptibleReceiver::Receive(ConstData data)
{
    // Asked first, so a stop request keeps this chunk from the next receiver.
    interruptor->ThrowOnStopRequest();
    next->Receive(data);
}

void InterruptibleReceiver::ReceiveEnd()
{
    interruptor->ThrowOnStopRequest();
    next->ReceiveEnd();
    // Both pointers are dropped once the stream has ended; operator() must be called again before
    // another stream.
    next = nullptr;
    interruptor = nullptr;
}

void DataCounter::Start()
{
    count = 0;
    overflowed = false;
}

void DataCounter::Receive(ConstData data)
{
    // From a count of 2^64 - 6, five more bytes still fit and give exactly all ones without
    // overflow; a sixth sets overflowed, which tells the two cases apart.
    if (CanAdd(count, static_cast<uint64_t>(data.Length()))) {
        count += data.Length();
    } else {
        overflowed = true;
        count = ~uint64_t(0);
    }
}

namespace FileUtilitiesPL {

FileLocation GetCurrentDirectory()
{
    char buffer[1024];
    if (!::getcwd(buffer, sizeof buffer)) return FileLocation();
    return FileLocation(static_cast<const char*>(buffer));
}

}  // namespace FileUtilitiesPL
