#pragma once
// FileReadingLoop: walks a byte range of an open file in chunks that fit a caller's buffer; it never
// allocates. After construction or Start, while Remaining() is not 0, process Chunk() and apply ++.
//
//   FileReadingLoop loop(Data(buffer, sizeof buffer), path, 0);
//   for (; loop.Remaining() != 0; ++loop) receiver.Receive(loop.Chunk());
//
// A file that ends before the range (also one that another process truncates while the loop runs) ends the
// loop with FileReadingLoopEndOfFileError instead of reading for ever.

#include <cstdint>

#include "core/ConstData.h"
#include "core/DebuggableException.h"
#include "core/Range.h"
#include "platform/FileReading.h"

class FileReadingLoopEndOfFileError : public DebuggableException {};

class FileReadingLoop {
public:
    explicit FileReadingLoop(Data buffer) : buffer(buffer) {}
    FileReadingLoop(Data buffer, UnixPlatform::FileReadingPath& path, uint64_t from);
    FileReadingLoop(Data buffer, UnixPlatform::FileReadingPath& path, uint64_t from, uint64_t to);
    FileReadingLoop(Data buffer, UnixPlatform::FileReadingPath& path, const Range<uint64_t>& range);

    // Remaining = to - from (a range that ends before it begins is empty); reads the first chunk.
    void Start(UnixPlatform::FileReadingPath& path, uint64_t from, uint64_t to);
    // To the path's length.
    void Start(UnixPlatform::FileReadingPath& path, uint64_t from);

    void Read();
    FileReadingLoop& operator++();

    ConstData Chunk() const { return chunk; }
    uint64_t Remaining() const { return remaining; }
    FileReader& Reader() { return reader; }

private:
    Data buffer;
    FileReader reader;
    ConstData chunk;
    uint64_t remaining = 0;
};
