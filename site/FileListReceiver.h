#pragma once
// The receivers of site file lists: FileListEntryReceiver takes entries one at a time; FileListReceiver
// takes a whole list: Start with its header set, each entry, ReceiveEnd.

#include "site/FileListHeaderSet.h"
#include "site/STDFileItem.h"

class FileListEntryReceiver {
public:
    virtual ~FileListEntryReceiver() = default;
    virtual void ReceiveFileListEntry(const STDFileItem& item) = 0;
};

class FileListReceiver : public FileListEntryReceiver {
public:
    virtual void Start(const FileListHeaderSet& headers) = 0;
    virtual void ReceiveEnd() = 0;
};
