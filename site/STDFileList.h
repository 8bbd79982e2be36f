#pragma once
// STDFileList: the entries of one site version with the header values the relay keeps, and STDFileLoop,
// the index loop over it. Items are held by value in list order; nothing here sorts them or locks.

#include <cstdint>
#include <vector>

#include "core/DebuggableException.h"
#include "core/ManyVersion.h"
#include "formats/URL.h"
#include "platform/FileItem.h"
#include "platform/FileReading.h"
#include "site/FileListReceiver.h"
#include "site/STDFileItem.h"
#include "text/CopiedUString.h"
#include "text/time/TimeObject.h"

// STDFileList::Set with an index beyond the items.
class IndexError : public DebuggableException {};

enum STDFileListMode : int32_t { keepAllKnownTypes = 0, keepClientFilesOnly = 1 };

class STDFileList : public FileListEntryReceiver {
public:
    explicit STDFileList(STDFileListMode mode = keepClientFilesOnly, CpuBudget* budget = nullptr);

    // Every item and header value cleared.
    void Reset();
    // Keeps "FILE" entries; "NONCLIENTFILE" and "NONCLIENTFILEPATH" only when the list keeps non-client
    // entries; drops any other type.
    void AddItem(const STDFileItem& item);
    // An entry for a file on disk, whatever the mode; FileItemError (code 0) when nothing is there.
    void AddItem(const FileItem& file);
    void ReceiveFileListEntry(const STDFileItem& item) override { AddItem(item); }
    void RemoveItems() { items.clear(); }

    unsigned Count() const { return static_cast<unsigned>(items.size()); }
    // std::out_of_range beyond the items.
    const STDFileItem& operator[](unsigned i) const { return items.at(i); }
    STDFileItem& Set(unsigned i);

    const STDFileItem* FindByName(const FileName& name, const UStringRef<UTF8>& path) const;
    // Binary search by file name ignoring ASCII case; the items must be in that order.
    const STDFileItem* LookupByName(const FileName& name) const;
    const STDFileItem* FindByPreHAURL(const URL& url) const;
    const STDFileItem* FindByPreHAURLName(const UStringRef<UTF8>& name) const;
    void SetFullSiteURL(const URL& url) { fullSiteURL = url; }
    void SetDiffURL(const URL& url) { diffURL = url; }

    std::vector<STDFileItem> items;
    uint32_t version = 0;
    ManyVersion sourceVersions;
    URL fullSiteURL;
    URL diffURL;
    uint64_t fullSiteSize = 0;
    CopiedUString<UTF8> relevance;
    uint32_t uniqueId = 0;
    TimeObject actionSiteEpoch;
    bool hasActionSiteEpoch = false;
    CopiedUString<UTF8> displayName;
    bool keepsNonClientEntries;
    CpuBudget* budget;
};

class STDFileLoop {
public:
    explicit STDFileLoop(const STDFileList& list) : m_list(list) {}
    bool Unfinished() const { return index < m_list.Count(); }
    STDFileLoop& operator++()
    {
        ++index;
        return *this;
    }
    uint32_t index = 0;

private:
    const STDFileList& m_list;
};
