#pragma once
// A walk over the entries directly in a directory that passes over an entry removed between the listing
// and its examination; any other error of an entry ends the walk with that error.

#include "platform/FileItem.h"
#include "platform/FileLocation.h"

#include <functional>

void ForEachDirectoryEntry(const FileLocation& directory, const std::function<void(const FileItem&)>& visit);
