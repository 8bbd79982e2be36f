#pragma once
// The byte size a file item recorded (of the link's target for a link).

#include "platform/FileItem.h"

#include <cstdint>

uint64_t FileItemSize(const UnixPlatform::FileItem& item);

// The size of what lies at the location now; FileItemError (code 0) when it cannot be examined.
uint64_t ExaminedFileSize(const FileLocation& location);
