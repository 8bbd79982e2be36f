/*
 * Reads a directory's names to find the first free number and from then on counts in memory.
 * Scanning and handing out both hold the guard on m_next, so callers on several threads get
 * different numbers and a scan cannot overlap a handout.
 */
#include "results/PostResultsFileCounter.h"

#include "core/AsciiNumerals.h"
#include "platform/FileLoop.h"

FileLocation PostResultsNumberedFile(const FileLocation& directory, uint64_t number)
{
    const auto name = MakeAsciiHexNumeral64(number, 16);
    return directory.Child(UStringRef<UTF8>(name.Start(), name.Start() + name.Length()));
}

PostResultsFileCounter::PostResultsFileCounter(const FileLocation& directory) : m_directory(directory), m_next(1ULL)
{
    AdvanceToNextIn(directory);
}

void PostResultsFileCounter::AdvanceToNextIn(const FileLocation& directory)
{
    auto next = m_next.Acquire();
    for (FileLoop loop(directory, U8(""), false); loop.Unfinished(); ++loop) {
        const FileName entry = loop->Name();
        const ConstData name = entry.Bytes();
        const unsigned dot = name.PositionOf(static_cast<unsigned char>('.'));
        const ConstData stem = dot == ConstData::notFound ? name : ConstData(name.begin(), name.begin() + dot);
        uint64_t value = 0;
        // The highest 64-bit value is passed over because adding one would wrap to 0. A stem of
        // 000000000000000a raises the next number to at least 11.
        if (TryReadAsciiHexNumeral(stem, value) != ReadNumeralResult::success || value == UINT64_MAX)
            continue;
        if (value + 1 > *next)
            *next = value + 1;
    }
}

FileLocation PostResultsFileCounter::Next()
{
    auto next = m_next.Acquire();
    const uint64_t number = *next;
    *next = number + 1;
    return PostResultsNumberedFile(m_directory, number);
}
