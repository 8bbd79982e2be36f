/*
 * Fills, clears and searches the entries of one site version. Entries go in at the end in the
 * order they arrive. Searches by name and path or by URL walk the list from the front and give the
 * first match, while LookupByName halves the range and relies on the order the caller has kept.
 * Found entries are returned as pointers into the item vector, so a later add or clear can leave
 * them dangling.
 */
#include "site/STDFileList.h"

#include "formats/LastComponentName.h"
#include "platform/FileErrors.h"
#include "text/UStringRefIgnoringCase.h"

STDFileList::STDFileList(STDFileListMode mode, CpuBudget* budget)
    : keepsNonClientEntries(mode == keepAllKnownTypes), budget(budget)
{
}

void STDFileList::Reset()
{
    // The mode and the budget stay as constructed, so a list filled again filters and counts as
    // before.
    items.clear();
    version = 0;
    sourceVersions = ManyVersion();
    fullSiteSize = 0;
    relevance = CopiedUString<UTF8>();
    fullSiteURL = URL();
    diffURL = URL();
    actionSiteEpoch = TimeObject();
    hasActionSiteEpoch = false;
    displayName = CopiedUString<UTF8>();
}

void STDFileList::AddItem(const STDFileItem& item)
{
    const UStringRef<UTF8> type = item.type.Ref();
    if (type == STDFileItem::ClientFileType())
        items.push_back(item);
    else if (type == STDFileItem::NonClientFileType() || type == STDFileItem::NonClientFilePathType()) {
        if (!keepsNonClientEntries)
            return;
        items.push_back(item);
    } else
        return;
    // Only entries that were kept reach this point, as the dropped ones returned above; files
    // added from disk spend nothing.
    if (budget)
        budget->Spend();
}

void STDFileList::AddItem(const FileItem& file)
{
    if (file.info.state == 3)
        throw FileItemError(file.Location(), 0);
    items.emplace_back(file.Location(), file.Name().NameURef(), file.ModificationTime(),
                       static_cast<uint64_t>(file.info.target.st_size), ManyVersion(), ManyVersion());
}

STDFileItem& STDFileList::Set(unsigned i)
{
    if (i >= items.size())
        throw IndexError();
    return items[i];
}

const STDFileItem* STDFileList::FindByName(const FileName& name, const UStringRef<UTF8>& path) const
{
    // The folder path must match too, since two entries may share a file name in different
    // folders.
    for (const STDFileItem& item : items)
        if (item.fileName == name && item.folderPath.Ref() == path)
            return &item;
    return nullptr;
}

const STDFileItem* STDFileList::LookupByName(const FileName& name) const
{
    // The range still open is low up to but not including high. With five items the first probe is
    // 2; if that name sorts before the wanted one, low becomes 3 and the next probe is 4. Among
    // names differing only in case, whichever is probed first is returned.
    size_t low = 0;
    size_t high = items.size();
    while (low < high) {
        const size_t probe = low + (high - low) / 2;
        const int order = CompareIgnoreCase(items[probe].fileName.NameURef(), name.NameURef());
        if (order == 0)
            return &items[probe];
        if (order < 0)
            low = probe + 1;
        else
            high = probe;
    }
    return nullptr;
}

const STDFileItem* STDFileList::FindByPreHAURL(const URL& url) const
{
    for (const STDFileItem& item : items)
        if (item.url == url)
            return &item;
    return nullptr;
}

const STDFileItem* STDFileList::FindByPreHAURLName(const UStringRef<UTF8>& name) const
{
    for (const STDFileItem& item : items)
        if (LastComponentName(item.url).Ref() == name)
            return &item;
    return nullptr;
}
