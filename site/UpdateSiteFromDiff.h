#pragma once
// Building a site version's folder from the version before it and one site difference file: a
// compressed-file stream of archive-style records (kind "_" only, 4-byte sizes), each holding a file
// whole or, under a "__dif_" name, as difference commands against the old folder's file of that name.
// A file stays in the new folder only when its digest matches the new list's entry; listed files that did
// not change are then carried over from the old folder when their size matches: as a second name of the old
// file when it already has the listed time and mode (the versions then share it), else as a copy.
//
// Names are placed with MakeSafeSubLocation and never through a symbolic link below either folder; names
// that leave nothing are skipped. Each target is written beside itself and appears only once verified, so
// a failure leaves the files finished so far and no partial one. What was written or carried over is forced
// to disk together before each call returns. The difference file may not inflate to more than the new
// list's contents could need.

#include <cstdint>

#include "platform/FileLocation.h"
#include "site/STDFileList.h"
#include "text/UStringRef.h"

void UpdateSiteFromDiff(const FileLocation& diffFile, const FileLocation& oldFolder, const FileLocation& newFolder,
                        const STDFileList& newList);
void ApplyDiffFile(const FileLocation& diffFile, const FileLocation& oldFolder, const FileLocation& newFolder,
                   const STDFileList& newList);
// Unpacks the records as they are: no difference records, no digests. A non-empty list bounds the
// inflation as for a difference file.
void ExtractFiles(const FileLocation& compressedFile, const STDFileList& list, const FileLocation& folder);

// The stored name without its trailing NUL and, when it holds "/" or "\", without everything up to the first.
UStringRef<UTF8> ConditionNameComponent(const UStringRef<UTF8>& name);

// The most a difference file for the list may inflate to (compressed-file header included).
uint64_t DifferenceFileLimit(const STDFileList& list);
