#pragma once
// Unpacking a site archive (site/ArchiveWriter.h) into a folder. A stream that starts with the
// compressed-file signature is inflated first, with the given limit on what it may produce (0: none);
// any other stream is read as plain records, however short. Every name is placed with
// MakeSafeSubLocation, never through a symbolic link below the folder, and a name that leaves nothing
// (empty, ".", "..") is skipped with its content. Each file appears whole or not at all; a failure leaves
// the records before it unpacked. The unpacked files are forced to disk together before either form returns
// (or throws): until then a crash may leave some short, so a caller commits nothing that relies on them before.

#include <cstdint>

#include "core/DataReader.h"
#include "platform/FileLocation.h"

void ReadArchive(const FileLocation& archive, const FileLocation& folder, uint64_t limit);
void ReadArchive(DataReader& source, const FileLocation& folder, uint64_t limit);

// "Index.txt", "Archive.dat", "Index.tmp" (any ASCII case) and every name that starts with "_".
bool ArchivedReservedName(const FileName& name);
