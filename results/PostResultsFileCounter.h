#pragma once
// Numbered file names in one directory: 16 lowercase hexadecimal digits, no extension, handed out in rising
// order after the highest number already there, so that files sort in arrival order and never meet files
// left from an earlier run.

#include "core/MutexGuarded.h"
#include "platform/FileLocation.h"

#include <cstdint>

// The directory joined with the number's name (1 gives 0000000000000001).
FileLocation PostResultsNumberedFile(const FileLocation& directory, uint64_t number);

class PostResultsFileCounter {
public:
    // Starts at 1, then past every numbered name of the directory.
    explicit PostResultsFileCounter(const FileLocation& directory);
    PostResultsFileCounter(const PostResultsFileCounter&) = delete;
    PostResultsFileCounter& operator=(const PostResultsFileCounter&) = delete;

    // Raises the next number above every name of that directory whose part before the first "." is a
    // hexadecimal numeral of at most 64 bits; never lowers it.
    void AdvanceToNextIn(const FileLocation& directory);
    FileLocation Directory() const { return m_directory; }
    // The next name; its number is used up.
    FileLocation Next();

private:
    FileLocation m_directory;
    MutexGuarded<unsigned long long> m_next;
};
