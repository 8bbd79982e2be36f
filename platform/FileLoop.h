#pragma once
// FileLoop: the entries of one directory, optionally only those whose names match a wildcard pattern or end in
// the extension of a content file type, each given as a FileItem. The directory is scanned once, when the loop
// starts, into a list sorted by bytes; "." and ".." never appear. Entries are stat-ed one at a time as the loop
// advances, so an entry that vanished since the scan throws its file error when it becomes current. A missing
// or unreadable directory, or one that is not a directory, gives an empty loop and no error.
//
//   for (FileLoop loop(directory, U8("*.log"), false); loop.Unfinished(); ++loop) use(*loop);

#include <dirent.h>

#include "core/AdviceFileTypes.h"
#include "core/DebuggableException.h"
#include "platform/FileItem.h"
#include "platform/FileLocation.h"
#include "text/UStringRef.h"

class FileLoopUninitialized : public DebuggableException {};

namespace UnixPlatform {

class FileLoop {
public:
    class InvalidIteratorPosition : public DebuggableException {};

    FileLoop() = default;
    FileLoop(const FileLoop&) = delete;
    FileLoop& operator=(const FileLoop&) = delete;
    virtual ~FileLoop();

    // The plain start (leaves the name flags as they are; a new loop has them clear).
    void Start(const ::FileLocation& directory, bool ignoreBrokenLinks, const UStringRef<UTF8>& pattern);
    void init(const ::FileLocation& directory, bool ignoreBrokenLinks, const UStringRef<UTF8>& pattern)
    {
        Start(directory, ignoreBrokenLinks, pattern);
    }
    // Names converted strictly and tested for validity; an unconvertible name becomes a raw-byte location with
    // keepUnconvertibleNames, else FileIOError (code 0). A raw-byte directory sets both flags.
    void Start(const ::FileLocation& directory, const UStringRef<UTF8>& pattern, bool checkNameEncoding,
               bool keepUnconvertibleNames, bool ignoreBrokenLinks);

    bool HasEntries() const { return names != nullptr && index < count; }
    FileLoop& operator++();

    const FileItem& Item() const { return item; }

protected:
    void Free();
    void BuildList(const UStringRef<UTF8>& pattern);
    void SetCurrent();

    FileItem item;
    ::FileLocation directory;
    dirent** names = nullptr;
    int count = 0;
    int index = 0;
    bool ignoreBrokenLinks = false;
    bool checkNameEncoding = false;
    bool keepUnconvertibleNames = false;
};

}  // namespace UnixPlatform

class FileLoop : public UnixPlatform::FileLoop {
public:
    FileLoop() = default;
    // An empty pattern matches every name.
    FileLoop(const FileLocation& directory, const UStringRef<UTF8>& pattern, bool ignoreBrokenLinks)
    {
        Start(directory, pattern, ignoreBrokenLinks);
    }
    // The names that end in the extension of the type ("*" + extension); broken links are not tolerated.
    FileLoop(const FileLocation& directory, TavrixFileType type) { Start(directory, type); }

    void Start(const FileLocation& directory, const UStringRef<UTF8>& pattern, bool ignoreBrokenLinks);
    void Start(const FileLocation& directory, TavrixFileType type);
    void WildcardStart(const FileLocation& directory, const UStringRef<UTF8>& pattern)
    {
        Start(directory, pattern, false);
    }
    void InspectorStart(const FileLocation& directory, const UStringRef<UTF8>& pattern, bool checkNameEncoding,
                        bool keepUnconvertibleNames);

    bool Unfinished() const { return started && HasEntries(); }
    bool Finished() const { return !Unfinished(); }

    // FileLoopUninitialized when the loop did not start on a directory; InvalidIteratorPosition after the end.
    const FileItem& operator*() const;
    const FileItem* operator->() const { return &**this; }

private:
    bool StartedOnDirectory(const FileLocation& directory);

    bool started = false;
    mutable FileItem current;
};
