#include "gather/ExpiredSiteVersions.h"

#include "core/AsciiNumerals.h"
#include "gather/MirrorFolders.h"
#include "platform/FileLoop.h"
#include "platform/FileOperations.h"
#include "text/EncodingCast.h"
#include "text/MakeUString.h"

void RemoveExpiredSiteVersions(const FileLocation& contentFolder, uint32_t siteID, uint32_t currentVersion,
                               uint32_t versionsToKeep)
{
    AutoUString<UTF8> prefix = MakeUString(MirrorDirectoryPrefix());
    prefix += EncodingCast<UTF8>(ConstData(MakeAsciiDecimalNumeral(siteID)));
    prefix += U8("_");
    RemoveExpiredSiteVersions(contentFolder, prefix, currentVersion, versionsToKeep);
}

void RemoveExpiredSiteVersions(const FileLocation& folder, const UStringRef<UTF8>& prefix, uint32_t currentVersion,
                               uint32_t versionsToKeep)
{
    uint32_t keep = versionsToKeep == 0 ? 1 : versionsToKeep;
    if (currentVersion < keep) keep = currentVersion + 1;
    const uint32_t lowest = currentVersion - keep + 1;

    AutoUString<UTF8> pattern = MakeUString(prefix);
    pattern += U8("*");
    const unsigned prefixLength = prefix.SizeInUnits();
    for (FileLoop loop(folder, pattern, true); loop.Unfinished(); ++loop) {
        const FileItem& item = *loop;
        if (!item.IsDirectory()) continue;
        const FileName fileName = item.Name();
        const ConstData name = fileName.Bytes();
        if (name.Length() <= prefixLength) continue;
        uint32_t version = 0;
        if (TryReadAsciiDecimalNumeral(ConstData(name.begin() + prefixLength, name.end()), version) !=
            ReadNumeralResult::success)
            continue;
        if (version > currentVersion || version < lowest) {
            // A folder a gather or an archive installation is filling is left to it.
            if (MirrorDirectoryLock::The().IsLocked(item.Location())) continue;
            ForceDeleteRecursive(item.Location());
        }
    }
}
