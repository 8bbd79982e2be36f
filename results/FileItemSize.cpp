/*
 * Reports sizes as unsigned numbers: a negative recorded size counts as 0, and a failed
 * examination throws instead of giving a size.
 */
#include "results/FileItemSize.h"

uint64_t FileItemSize(const UnixPlatform::FileItem& item)
{
    return item.info.target.st_size > 0 ? static_cast<uint64_t>(item.info.target.st_size) : 0;
}

uint64_t ExaminedFileSize(const FileLocation& location)
{
    UnixPlatform::FileItem item;
    item.location = location;
    if (item.info.Set(location) != 0 || item.info.state == 2 || item.info.state == 3)
        throw FileItemError(location, 0);
    return FileItemSize(item);
}
