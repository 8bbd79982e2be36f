#pragma once
// MastheadCollection: the process-wide list of the mastheads loaded so far, at most one per gather URL
// (compared ignoring case; the newest wins). Every operation holds the collection's recursive lock and
// every lookup returns a copy.

#include <vector>

#include "formats/URL.h"
#include "platform/AccessLock.h"
#include "platform/FileLocation.h"
#include "site/MastheadItem.h"
#include "text/ExceptionPL.h"

// "A masthead was requested which does not exist."
class MastheadDoesNotExistException : public ExceptionPL {
public:
    MastheadDoesNotExistException();
};

class MastheadCollection {
public:
    static MastheadCollection& The();

    MastheadItem Add(const MastheadItem& item);
    // Loads a new item; only a successful load is added.
    MastheadItem AddFromFile(const FileLocation& location, const MastheadTypeSet& types);
    bool ExistsMastheadWithGatherURL(const URL& url);
    MastheadItem GetMastheadWithGatherURL(const URL& url);
    // The site name compared byte for byte.
    MastheadItem GetMastheadWithSiteName(const UStringRef<UTF8>& name);
    void DeleteMastheadWithGatherURL(const URL& url);
    void MakeEmpty();

private:
    MastheadCollection() = default;
    void AddImplementation(const MastheadItem& item);
    bool ExistsMastheadWithGatherURLImplementation(const UStringRef<UTF8>& url) const;
    void DeleteMastheadWithGatherURLImplementation(const UStringRef<UTF8>& url);

    AccessLock m_lock;
    std::vector<MastheadItem> m_items;
};
