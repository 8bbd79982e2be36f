#include "results/DirectoryEntries.h"

#include "platform/FileErrors.h"
#include "platform/FileLoop.h"

void ForEachDirectoryEntry(const FileLocation& directory, const std::function<void(const FileItem&)>& visit)
{
    FileLoop loop;
    bool vanished = false;
    try {
        loop.Start(directory, U8(""), false);
    } catch (const FileNotFoundError&) {
        vanished = true;
    }
    while (loop.Unfinished()) {
        if (!vanished)
            visit(*loop);
        vanished = false;
        try {
            ++loop;
        } catch (const FileNotFoundError&) {
            vanished = true;
        }
    }
}
