/*
 * Finds the masthead for a gather URL, trying memory before files and stopping at the first match.
 * GetMastheadFromURL turns the URL into a lookup key and asks the shared MastheadCollection, then
 * has LoadAndFind add files to that collection one at a time and ask again after each. What one
 * search loads can therefore answer a later one without reading files.
 */
#include "gather/SiteMasthead.h"

#include <cstdlib>
#include <cstring>
#include <exception>

#include "gather/GatherOptionsManager.h"
#include "gather/GatherURLInfo.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "platform/FileItem.h"
#include "platform/FileLoop.h"
#include "site/MastheadCollection.h"
#include "text/Local8Bit.h"

namespace {

MastheadTypeSet AnyMasthead()
{
    return MastheadTypeSet().Add(trennavarSiteMasthead).Add(actionSiteMasthead).Add(consumerSiteMasthead);
}

// Lets a path that names nothing be passed over without the error line LoadAndFind would log.
bool Exists(const FileLocation& location)
{
    UnixPlatform::UnixFileInfo info;
    return info.Set(location) == 0;
}

// Loads one file; a damaged one is logged and counts as no match.
bool LoadAndFind(const FileLocation& file, const URL& key, MastheadItem& found)
{
    MastheadCollection& collection = MastheadCollection::The();
    try {
        collection.AddFromFile(file, AnyMasthead());
    } catch (const std::exception&) {
        if (IsLogging(U8("debug")))
            LogStreamHandler(U8("debug"), U8("")) << U8("GetMastheadFromURL: error loading ") << file.GetDisplayPath()
                                                  << U8(": ") << MakeDiagnosticMessage();
        return false;
    }
    // A file may load well and still hold another site's masthead, so the key is looked up again.
    // found is set only on a match.
    if (!collection.ExistsMastheadWithGatherURL(key)) return false;
    found = collection.GetMastheadWithGatherURL(key);
    return true;
}

bool SearchFolder(const FileLocation& folder, const UStringRef<UTF8>& pattern, const URL& key, MastheadItem& found)
{
    for (FileLoop loop(folder, pattern, true); loop.Unfinished(); ++loop) {
        const FileItem& item = *loop;
        if (item.IsDirectory()) continue;
        if (LoadAndFind(item.Location(), key, found)) return true;
    }
    return false;
}

URL LookupKey(const URL& gatherURL)
{
    const GatherURLInfo info(gatherURL);
    if (info.IsCustomSite() || info.IsOperatorSite()) return info.BuildActionSiteURL();
    return gatherURL;
}

}  // namespace

MastheadItem GetMastheadFromURL(const URL& gatherURL)
{
    try {
        const URL key = LookupKey(gatherURL);
        MastheadCollection& collection = MastheadCollection::The();
        if (collection.ExistsMastheadWithGatherURL(key)) return collection.GetMastheadWithGatherURL(key);

        MastheadItem found;
        const char* path = std::getenv("KIVClientActionMastheadPath");
        // A variable set to an empty text counts as unset.
        if (path != nullptr && *path != '\0') {
            const FileLocation file(UnixPlatform::ToUTF8(UStringRef<Local8Bit>(path, path + std::strlen(path))));
            if (Exists(file) && LoadAndFind(file, key, found)) return found;
        }

        const GatherOptionsManager options;
        const FileLocation actionFolder = options.GetClientActionSiteFolder();
        if (SearchFolder(actionFolder, U8("*.?ywm"), key, found)) return found;
        if (SearchFolder(actionFolder.Parent().Child(U8("__Global")), U8("*.*ywm"), key, found)) return found;
        if (SearchFolder(options.GetGatherDBDataPath().Child(U8("gather")), U8("*.?ywm"), key, found)) return found;
    } catch (const std::exception&) {
    }
    // Either nothing matched or a standard exception cut the search short; the caller gets the
    // same exception type for both.
    throw NoMastheadMatchesURL();
}
