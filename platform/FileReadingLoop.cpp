/*
 * Keeps one chunk and the count of bytes left in step: Start reads the first chunk, and each ++
 * subtracts the current one before reading the next. A 150000-byte range with a 65536-byte buffer
 * can arrive as 65536, 65536 and 18928 bytes.
 */
#include "platform/FileReadingLoop.h"

FileReadingLoop::FileReadingLoop(Data buffer, UnixPlatform::FileReadingPath& path, uint64_t from) : buffer(buffer)
{
    Start(path, from);
}

FileReadingLoop::FileReadingLoop(Data buffer, UnixPlatform::FileReadingPath& path, uint64_t from, uint64_t to)
    : buffer(buffer)
{
    Start(path, from, to);
}

FileReadingLoop::FileReadingLoop(Data buffer, UnixPlatform::FileReadingPath& path, const Range<uint64_t>& range)
    : buffer(buffer)
{
    Start(path, range.begin, range.end);
}

void FileReadingLoop::Start(UnixPlatform::FileReadingPath& path, uint64_t from, uint64_t to)
{
    reader.Start(path, from);
    chunk = ConstData();
    // Without the test, 10 to 4 would wrap to a huge count.
    remaining = to > from ? to - from : 0;
    if (remaining != 0) Read();
}

void FileReadingLoop::Start(UnixPlatform::FileReadingPath& path, uint64_t from)
{
    Start(path, from, path.Length());
}

void FileReadingLoop::Read()
{
    if (reader.Finished()) throw FileReadingLoopEndOfFileError();
    // Capped so that the cast to unsigned below loses nothing.
    const uint64_t window = remaining >= 0xFFFFFFFFull ? 0xFFFFFFFFull : remaining;
    const unsigned size = buffer.Length() < window ? buffer.Length() : static_cast<unsigned>(window);
    Buffer out(buffer.begin(), buffer.begin() + size);
    reader >> out;
    chunk = ConstData(buffer.begin(), out.position);
    // A file truncated since Start still looks unfinished but yields no bytes; remaining would
    // then never shrink.
    if (chunk.Length() == 0) throw FileReadingLoopEndOfFileError();
}

FileReadingLoop& FileReadingLoop::operator++()
{
    remaining -= chunk.Length();
    chunk = ConstData();
    if (remaining != 0) Read();
    return *this;
}
