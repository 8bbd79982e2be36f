#pragma once
// The IV history: every host name (IV base) under which each component on the machine derived its key, in one
// file shared by all of them, "/var/opt/KIVCommon/KIVHostname.id":
//   <?xml version="1.0" encoding="UTF-8"?>
//   <Hostnames><Host><Name>host</Name><Component>Relay</Component>...</Host>...</Hostnames>
// Nothing is cached: every operation loads the file afresh under the write lock of ".HostIDAccess" beside it
// (waited for at most 10 seconds, then done without it). The file is replaced whole and left 0600.
// A file that cannot be read as a history is set aside as "KIVHostname.id.bad" with a critical log line, and
// the history starts empty. A write that fails is logged and leaves the old file whole; the operation goes on.

#include <vector>

#include "platform/FileLocation.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"

class IVHistory {
public:
    IVHistory(const UStringRef<UTF8>& ivBase, const UStringRef<UTF8>& component);

    // Appends a record, or the component to the record of that IV base; true when the list changed.
    static bool AddIVToList(const UStringRef<UTF8>& ivBase, const UStringRef<UTF8>& component,
                            std::vector<IVHistory>& list);
    // Removes the component from the records of every other IV base, and records left empty; true when a
    // component was removed.
    static bool RemoveNonMatchingFromList(const UStringRef<UTF8>& ivBase, const UStringRef<UTF8>& component,
                                          std::vector<IVHistory>& list);
    // Replaces the list with the file's records (none when the file is missing). FormatError, or
    // MalformedIVHistory, when the file is no history.
    static void LoadIVs(const FileLocation& file, std::vector<IVHistory>& list);
    // Replaces the file whole with the list.
    static void SaveIVs(const FileLocation& file, const std::vector<IVHistory>& list);

    CopiedUString<UTF8> ivBase;
    std::vector<CopiedUString<UTF8>> components;
};

bool operator==(const IVHistory& a, const IVHistory& b);

// Records the pair; creates the directory when missing.
void AddIVToFile(const UStringRef<UTF8>& ivBase, const UStringRef<UTF8>& component);
// Empty when "/var/opt/KIVCommon" does not exist.
std::vector<IVHistory> GetIVHistory();
// Drops the relay's use of every IV base but the current host name.
void PurgeIVHistory();
void FixPermissionOfIVHistoryFiles();
void FixPermissionOfSaltFiles();

// "/var/opt/KIVCommon/KIVHostname.id", below KIV_ROOT when it is set.
FileLocation IVHistoryLocation();
