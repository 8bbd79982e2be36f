#include "site/MastheadCollection.h"

#include "text/UStringRefIgnoringCase.h"

namespace {

bool SameGatherURL(const MastheadItem& item, const UStringRef<UTF8>& url)
{
    return CompareIgnoreCase(item.headers.GatherURL(), url) == 0;
}

}  // namespace

MastheadDoesNotExistException::MastheadDoesNotExistException()
    : ExceptionPL(U8("A masthead was requested which does not exist."))
{
}

MastheadCollection& MastheadCollection::The()
{
    static MastheadCollection collection;
    return collection;
}

void MastheadCollection::AddImplementation(const MastheadItem& item)
{
    const URL url(item.headers.GatherURL());
    DeleteMastheadWithGatherURLImplementation(url.UTextWithFragment());
    m_items.push_back(item);
}

bool MastheadCollection::ExistsMastheadWithGatherURLImplementation(const UStringRef<UTF8>& url) const
{
    for (const MastheadItem& item : m_items)
        if (SameGatherURL(item, url))
            return true;
    return false;
}

void MastheadCollection::DeleteMastheadWithGatherURLImplementation(const UStringRef<UTF8>& url)
{
    std::vector<MastheadItem> kept;
    for (MastheadItem& item : m_items)
        if (!SameGatherURL(item, url))
            kept.push_back(std::move(item));
    m_items.swap(kept);
}

MastheadItem MastheadCollection::Add(const MastheadItem& item)
{
    AccessLocker locker(m_lock);
    AddImplementation(item);
    return item;
}

MastheadItem MastheadCollection::AddFromFile(const FileLocation& location, const MastheadTypeSet& types)
{
    AccessLocker locker(m_lock);
    MastheadItem item;
    item.Load(location, types);
    AddImplementation(item);
    return item;
}

bool MastheadCollection::ExistsMastheadWithGatherURL(const URL& url)
{
    AccessLocker locker(m_lock);
    return ExistsMastheadWithGatherURLImplementation(url.UTextWithFragment());
}

MastheadItem MastheadCollection::GetMastheadWithGatherURL(const URL& url)
{
    AccessLocker locker(m_lock);
    for (const MastheadItem& item : m_items)
        if (SameGatherURL(item, url.UTextWithFragment()))
            return item;
    throw MastheadDoesNotExistException();
}

MastheadItem MastheadCollection::GetMastheadWithSiteName(const UStringRef<UTF8>& name)
{
    AccessLocker locker(m_lock);
    for (const MastheadItem& item : m_items)
        if (MastheadHeaderSet::Text(item.headers.siteName) == name)
            return item;
    throw MastheadDoesNotExistException();
}

void MastheadCollection::DeleteMastheadWithGatherURL(const URL& url)
{
    AccessLocker locker(m_lock);
    DeleteMastheadWithGatherURLImplementation(url.UTextWithFragment());
}

void MastheadCollection::MakeEmpty()
{
    AccessLocker locker(m_lock);
    m_items.clear();
}
