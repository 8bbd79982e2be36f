#pragma once

// The process-wide settings store: registry-style operations over the INI settings files. A setting is
// (key path, entry): the key path is a backslash-separated registry path that becomes the file's section
// (percent-encoded outside SafeByteSet, lower-case digits), the entry its name.
//
// Files, in lookup order (paths through BuiltInPath, so KIV_ROOT moves them):
//   0  /var/opt/KIVClient/kivclient.config   the local client's, optional, rank 0
//   1  /var/opt/KIVRelay/kivrelay.config     the relay's own, required, rank 1: created from its ".default"
//                                            copy when missing, and the only file ever written
//   2-5 sibling components' files, ranks 4, 2, 3, 3 (this system has none: they count as missing)
// Reads take the first file that has the setting; the entries "value" and "effective date" of a dated setting
// are taken together from the best-ranked file that holds either. Reads are answered from the published snapshot
// (settings/SettingsSnapshot.h), which every parse of the files and every write publish. The files are parsed
// again when a stamp (path, modification time in nanoseconds, inode, device, size) changed; a file's stamp is
// taken again only when the process's file watch (platform/FileChangeWatch.h) gave it a new mark since it was
// last found as published, or when it is not watched.
//
// Writes go through a temporary file, fsync and rename (platform/DurableWrite.h), keep the file's mode,
// and leave memory as the disk is when they fail. A write whose entry would not read back the same (see
// IniEntryCanBeWritten) is refused. A value written to a setting named by the secrets table
// (settings/ProtectedSecrets.h) goes to the password file instead and the settings file gets an empty value;
// when that hand-over fails, nothing is written.
//
// Every operation may be called from any thread; the store lock guards the dictionaries: readers of snapshots
// never take it, a change or a new parse holds it alone (recursively) and publishes before letting it go. The store never
// logs, so a logger may read settings while holding its own lock. The kind argument is accepted and ignored.

#include <cstdint>
#include <string>

#include "core/ByteSet.h"
#include "settings/IniParser.h"
#include "text/AutoUString.h"
#include "text/UStringRef.h"
#include "text/time/Instant.h"

// What the file system said about a settings file when it was last parsed.
struct ConfigFileStamp {
    bool present = false;
    int64_t modificationNanoseconds = 0;
    uint64_t inode = 0;
    uint64_t device = 0;
    int64_t size = 0;
};

bool operator==(const ConfigFileStamp& a, const ConfigFileStamp& b);
inline bool operator!=(const ConfigFileStamp& a, const ConfigFileStamp& b) { return !(a == b); }

// The stamp of the file now (present false when it cannot be examined).
ConfigFileStamp ReadConfigFileStamp(const std::string& path);

// The six settings file paths (empty for a file this system does not have).
std::string ConfigFilePath(int32_t position);

// The settings files that exist but could not be read when last parsed (each "path: error", joined by "; "),
// empty when every one present was read. A setting looked for meanwhile may be in one of them.
std::string UnreadableConfigFiles();

void ReparseConfigFile();
void SetConfigFileToReparse();
bool AnyConfigIsNewer();
// True when the file is missing and was present when recorded, or exists with another stamp than recorded.
bool ConfigFileIsNewer(const std::string& path, const ConfigFileStamp& recorded);
// The latest modification time of the parsed files (whole microseconds), 0 when none was read.
Instant GetLastConfigParsedTime();

// The ASCII letters, digits, '_', ' ', '-', '[', '\' and ']'.
const ByteSet& SafeByteSet();

// One piece of work's reads on this thread (a request's handling): its first read takes the published settings
// snapshot after one look at the files (settings/SettingsSnapshot.h), and its reads are answered from that
// snapshot until a write through the store publishes another (seen at once) or a second has passed (then it
// looks again), so that a request examines the files once and not once for each setting, and a request that runs
// long still sees a change made on disk. A change made on disk while the scope lives is seen by the next scope, by
// every read outside one, and after that second. Scopes nest.
class SettingsReadScope {
public:
    SettingsReadScope();
    ~SettingsReadScope();
    SettingsReadScope(const SettingsReadScope&) = delete;
    SettingsReadScope& operator=(const SettingsReadScope&) = delete;
};

// How many looks at the settings files this thread has made (each one poll of the file watch).
uint64_t SettingsLooksOnThisThread();
// How many status calls this thread's looks at the settings files made: one for each file whose watch
// (platform/FileChangeWatch.h) gave a new mark since the file was last found as published, or that is not
// watched, and one for each file before a new parse.
uint64_t SettingsFileStatusCallsOnThisThread();

bool GetRegString(int32_t kind, const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry,
                  AutoUString<UTF8>& value, bool* fromClientFile = nullptr);
bool GetRegUint32(int32_t kind, const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry, uint32_t& value);
bool GetRegInt64(int32_t kind, const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry, int64_t& value);
bool GetRegUint64(int32_t kind, const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry, uint64_t& value);

bool SetRegString(int32_t kind, const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry,
                  const UStringRef<UTF8>& value);
bool SetRegUint32(int32_t kind, const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry, uint32_t value);
bool SetRegInt64(int32_t kind, const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry, int64_t value);
bool SetRegUint64(int32_t kind, const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry, uint64_t value);

bool DeleteRegString(int32_t kind, const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry);
bool DeleteRegSection(int32_t kind, const UStringRef<UTF8>& keyPath);

// Many deletions, one write: holds the store lock from construction to destruction, which writes the relay's
// file once.
class RegStringBulkDeleter {
public:
    RegStringBulkDeleter();
    ~RegStringBulkDeleter();
    RegStringBulkDeleter(const RegStringBulkDeleter&) = delete;
    RegStringBulkDeleter& operator=(const RegStringBulkDeleter&) = delete;

    // False only when the relay's file has no dictionary.
    bool DeleteRegStringBulk(int32_t kind, const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry);

private:
    bool m_changed = false;
};

bool RegKeyExists(int32_t kind, const UStringRef<UTF8>& keyPath);
// As last loaded (no check for changed files).
bool RegKeyClientExists(const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry);
bool RegKeyForComponentExists(const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry,
                              AutoUString<UTF8>& value);

// The next section name (decoded) after handle (-1 before the first) over the files 0, 1 (or 3 when 1 gives no
// dictionary), 4 and 2; false at the end.
bool GetRegNextSectionName(int32_t& handle, AutoUString<UTF8>& name);

// Writes a dictionary to a settings file atomically; false when either is missing or any step fails.
bool dump_config_file(const dictionary* d, const std::string& path);
// Clears the value of every entry of the section; 0, or -1 when an argument is missing.
int32_t DeleteRegSectionInternal(dictionary* d, const char* encodedSection);
