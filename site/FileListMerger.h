#pragma once
// FileListMerger: the lists of one file-list file, read one after the other, made into one list: a file of
// the earlier lists that a later list names comes out once, the entry chosen by comparing the lists' source
// versions with the entries' creation and modification versions; the result is sorted by name (ASCII case
// ignored). Even a single list passes its filter. An entry is matched only against the earlier lists' result,
// never against its own list: a name given twice in one list stays twice until a later list names it.

#include <vector>

#include "core/ManyVersion.h"
#include "site/FileListHeaderSet.h"
#include "site/FileListReceiver.h"
#include "site/STDFileItem.h"

class FileListMerger : public FileListReceiver {
public:
    FileListMerger() = default;
    void Reset() { *this = FileListMerger(); }
    FileListReceiver& StartLeafList() { return *this; }

    void Start(const FileListHeaderSet& headers) override;
    void ReceiveFileListEntry(const STDFileItem& item) override;
    void ReceiveEnd() override;

    // Start with the merged header set, the entries in order, ReceiveEnd.
    void PutMergedFileList(FileListReceiver& receiver) const;

private:
    ManyVersion m_earlierSourceVersions;
    ManyVersion m_listSourceVersions;
    bool m_newer = false;
    FileListHeaderSet m_headers;
    std::vector<STDFileItem> m_previous;
    std::vector<STDFileItem> m_current;
};
