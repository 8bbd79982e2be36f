#pragma once
// Where posted reports are written before they are renamed into place: one of sixteen subdirectories of the
// temporary directory, taken in turn, and, when there is one, a spare file to write over.
//
// Spares are report files the forwarder has archived: in place of deleting one, it renames it into a
// subdirectory for the next report to write over. A new file costs an inode allocation, and on a file system
// without a journal (ext4) the allocator passes over every inode freed in the last minutes, which the
// forwarder's deletions supply at the rate reports arrive; a reused file costs none. The pool is bounded (count,
// size of each file) and lives in this process only: start-up empties the temporary directory.

#include <cstdint>

#include "core/NullOr.h"
#include "platform/FileLocation.h"

// The subdirectory of the temporary directory for the next temporary file.
FileLocation PostResultsTemporaryShard(const FileLocation& temporaryDirectory);

namespace SpareReportFiles {

constexpr unsigned maximumCount = 4096;
constexpr uint64_t maximumSize = 8192;

// Moves the archived report into the temporary directory as a spare; deletes it instead when the pool is full,
// it is not a regular file with one link, it is larger than maximumSize or the move fails. A failure of the
// deletion continues upward.
void Keep(const FileLocation& report, const FileLocation& temporaryDirectory);
// A spare of that temporary directory (no longer in the pool), or null.
NullOr<FileLocation> Take(const FileLocation& temporaryDirectory);
// Forgets the spares of a temporary directory that was emptied.
void Forget(const FileLocation& temporaryDirectory);

}  // namespace SpareReportFiles
