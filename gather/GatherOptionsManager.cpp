/*
 * Turns stored settings into the typed values, folders and URL paths that the gather code works
 * with. Getters that read a setting look it up on each call and keep no copy. Single keys go
 * through helpers such as Number, Flag and PathSetting, three-part names through TripleNumber and
 * StringSetting, and the connectivity values live in the GatherServiceSettingStore. Many folder
 * getters also create what they return, so calling one can touch the disk and fail. Folders build
 * on each other: config and inbox on MirrorServer, the gather cache on the content folder, the
 * download folders on DownloadContentLocation.
 */
#include "gather/GatherOptionsManager.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/AsciiNumerals.h"
#include "core/IPAddressText.h"
#include "formats/URLTextCoding.h"
#include "http/server/HTTPServerConfiguration.h"
#include "platform/BuiltInLocation.h"
#include "platform/FileItem.h"
#include "platform/FileOperations.h"
#include "platform/TemporaryFiles.h"
#include "settings/ConfigurationNumber.h"
#include "settings/InstallDirectories.h"
#include "settings/SettingValueFunctions.h"
#include "settings/SubsectionStore.h"

namespace {

// Microseconds, the unit a TimeInterval is built from. They are 64-bit so that a 32-bit setting
// times a unit fits: 4294967295 minutes * 60000000 is about 2.6e17, below the limit of about
// 9.2e18.
constexpr int64_t cMinute = 60000000;
constexpr int64_t cSecond = 1000000;
constexpr int64_t cMillisecond = 1000;
// Folders that hold the relay's databases and the instruction files it obeys.
constexpr uint32_t cPrivateFolderMode = 0700;

UStringRef<UTF8> Text(const char* text)
{
    const auto* begin = reinterpret_cast<const unsigned char*>(text);
    return UStringRef<UTF8>(begin, begin + std::strlen(text));
}

// The result is a view that ends with the string behind it; a temporary argument lasts until the
// end of the full expression, long enough for a constructor call that takes the view.
UStringRef<UTF8> Text(const std::string& text)
{
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

std::string Std(const UStringRef<UTF8>& text)
{
    // The length is passed on, so a zero byte inside the text does not cut it short, as it would
    // in the Text overload for C strings.
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

std::string Decimal(uint32_t value)
{
    const auto numeral = MakeAsciiDecimalNumeral(value);
    return std::string(numeral.AsConstData().Chars(), numeral.AsConstData().Length());
}

FileLocation Created(const FileLocation& location)
{
    CreateDirectoryTree(location);
    return location;
}

// Made with exactly this mode, whatever the umask; an existing folder is left as it is.
FileLocation CreatedPrivate(const FileLocation& location)
{
    UnixPlatform::UnixFileInfo info;
    // Only ENOENT means there is nothing yet; success and other errors alike go to
    // CreateDirectoryTree, and the mode is not touched.
    if (info.Set(location) != ENOENT) {
        CreateDirectoryTree(location);  // the file error of anything else in the way
        return location;
    }
    CreateDirectoryTree(location.Parent());
    DirectoryCreatingInfo mode;
    mode.mode = cPrivateFolderMode;
    ForceDirectoryExistence(location, mode);
    // Creating with the mode keeps the folder from being wider than 0700 even for a moment; Chmod
    // then puts back owner bits the umask took. With umask 0277 the creation yields 0500, and
    // Chmod makes it 0700.
    UnixPlatform::Chmod(location, cPrivateFolderMode);
    return location;
}

// The default is empty text, so a setting that is missing and one that is empty look alike;
// callers take both as not set.
CopiedUString<UTF8> StringSetting(ConfigurationType type, const char* component, const char* section,
                                  const char* name)
{
    return ConfigurationString(type, Text(component), Text(section), Text(name), U8("")).value;
}

// The setting's folder when it is not empty, else the built-in one.
FileLocation SettingOr(const CopiedUString<UTF8>& setting, const FileLocation& builtIn)
{
    // The built-in location is an argument and so is worked out even when the setting wins;
    // GetWWWRootLocation tests its setting itself to avoid that.
    if (setting.Ref().SizeInUnits() != 0) return FileLocation(setting.Ref());
    return builtIn;
}

FileLocation MirrorServer() { return StorageDirectory().Child(U8("Mirror Server")); }

// DownloadContentLocation ends in the same two folder names; change them together, or the URL
// paths no longer match the folders below the server root.
const UStringRef<UTF8> cBaseDownloadPath = U8("/qvmirror/downloads");

}  // namespace

// Settings of the client-settings store.

uint32_t GatherOptionsManager::Number(const char* key, uint32_t defaultValue, uint32_t min, uint32_t max) const
{
    // The value starts as the default, which stands if the call leaves it alone. Only
    // GetDynamicThrottlePercentage passes a range of its own.
    uint32_t value = defaultValue;
    GetSettingValueNumeric(Text(key), value, min, max, defaultValue);
    return value;
}

bool GatherOptionsManager::Flag(const char* key, bool defaultValue) const
{
    bool value = defaultValue;
    GetSettingValueBoolean(Text(key), value, defaultValue);
    return value;
}

uint32_t GatherOptionsManager::TripleNumber(const char* component, const char* section, const char* name,
                                            uint32_t defaultValue) const
{
    return ConfigurationNumber(cConfigurationClient, Text(component), Text(section), Text(name), defaultValue).value;
}

FileLocation GatherOptionsManager::PathSetting(const char* key, const char* fallbackKey) const
{
    AutoUString<UTF8> text;
    bool found = false;
    // The fallback key is asked only when the first is missing. A first key that exists but is
    // empty counts as found, and its empty text is used. With neither found the result is a
    // default FileLocation.
    GetSettingValueString(Text(key), text, found);
    if (!found && fallbackKey != nullptr) GetSettingValueString(Text(fallbackKey), text, found);
    if (!found) return FileLocation();
    return FileLocation(text.Ref());
}

CopiedURLPath GatherOptionsManager::AsciiURLSetting(const AutoUString<UTF8>& text) const
{
    // Empty text passes the check and gives an empty path, which CheckConnectivity takes as no
    // mirror configured. Text with a byte above 127 throws.
    if (!IsUSAsciiData(ConstData(text.Ref().begin(), text.Ref().end()))) throw URLPathNonAscii();
    return CopiedURLPath(text.Ref());
}

uint32_t GatherOptionsManager::RetryLimit() const { return Number("_KIVGather_Download_RetryLimit", 5); }

TimeInterval GatherOptionsManager::RetryInterval() const
{
    return TimeInterval(int64_t(Number("_KIVGather_Download_RetryMinutes", 10)) * cMinute);
}

uint32_t GatherOptionsManager::MaxDownloadJobs() const
{
    // Without the setting, a bound from the descriptor limit; 4294967295 set by hand still means no limit.
    return Number("_KIVGather_Download_MaxDownloadJobs", DefaultMaxDownloadJobs());
}

uint64_t GatherOptionsManager::CacheLimitBytes() const
{
    // Widened before the shift: 4096 MB is 4294967296 bytes, which 32 bits would turn into 0. The
    // default 1024 gives 1073741824.
    return uint64_t(Number("_KIVGather_Download_CacheLimitMB", 1024)) << 20;
}

TimeInterval GatherOptionsManager::CacheMinAge() const { return TimeInterval::Day(); }

// Fixed at one hour, not a setting; the product 3600000000 is too large for a signed 32-bit
// integer, but cSecond makes it 64-bit.
TimeInterval GatherOptionsManager::CacheCleanInterval() const { return TimeInterval(3600 * cSecond); }

bool GatherOptionsManager::UseDownloadService() const { return Flag("_KIVGather_Comm_UseDownloadService", false); }

bool GatherOptionsManager::UseURLMon() const { return Flag("_KIVGather_Comm_UseUrlMoniker", true); }

bool GatherOptionsManager::DownloadFromParent() const { return Flag("_KIVGather_Download_CheckParentFlag", true); }

bool GatherOptionsManager::DownloadFromInternet() const
{
    return Flag("_KIVGather_Download_CheckInternetFlag", true);
}

TimeInterval GatherOptionsManager::InactivityTimeout() const
{
    return TimeInterval(int64_t(Number("_KIVGather_Download_InactivityTimeout", 30)) * cSecond);
}

HTTPThrottleSettings GatherOptionsManager::ThrottleSettings() const
{
    // The maximum goes before the minimum, and as both are 64-bit numbers a swap would compile.
    // The cast to uint8_t relies on the range 0 to 100 asked for the percentage.
    const DynamicThrottleSettings dynamic(GetDynamicThrottleEnabled(), GetDynamicThrottleMaxBytesPerSecond(),
                                          GetDynamicThrottleMinBytesPerSecond(),
                                          static_cast<uint8_t>(GetDynamicThrottlePercentage()));
    return HTTPThrottleSettings(GetDownloadLimitBytesPerSecond(), GetThrottleGroup().Ref(), dynamic);
}

uint32_t GatherOptionsManager::GetIndexerWaitTime() const { return Number("_KIVGather_Indexer_WaitTime", 32); }

bool GatherOptionsManager::GetHasHashIndex() const
{
    AutoUString<UTF8> text;
    bool found = false;
    // This lookup only settles whether the key exists, which Flag could not tell. HasHashIndex
    // stored as false therefore wins over HasSha1Index stored as true.
    GetSettingValueString(U8("_KIVGather_Download_HasHashIndex"), text, found);
    return found ? Flag("_KIVGather_Download_HasHashIndex", false) : Flag("_KIVGather_Download_HasSha1Index", false);
}

bool GatherOptionsManager::GetHasUrlIndex() const { return Flag("_KIVGather_Download_HasUrlIndex", false); }

FileLocation GatherOptionsManager::GetHashIndexPath() const
{
    return PathSetting("_KIVGather_Download_HashIndexPath", "_KIVGather_Download_Sha1IndexPath");
}

FileLocation GatherOptionsManager::GetUrlIndexPath() const
{
    return PathSetting("_KIVGather_Download_UrlIndexPath", nullptr);
}

FileLocation GatherOptionsManager::GetIndexerTriggerPath() const
{
    return PathSetting("_KIVGather_Indexer_TriggerPath", nullptr);
}

CopiedURLPath GatherOptionsManager::GetRelayUrl() const
{
    AutoUString<UTF8> text;
    bool found = false;
    // `found` is not looked at: a missing setting leaves the text empty and gives an empty path.
    GetSettingValueString(U8("_KIVGather_Comm_ParentRelayURL"), text, found);
    return AsciiURLSetting(text);
}

CopiedUString<UTF8> GatherOptionsManager::GetConnectivityTestInternetUrl() const
{
    return CopiedUString<UTF8>(
        UnixPlatform::GatherServiceSettingStore().GetStringWithDefault(U8("ConnectivityTest URL"), U8("")));
}

CopiedURLPath GatherOptionsManager::GetDownloadMirrorUrl() const
{
    const AutoUString<UTF8> text =
        UnixPlatform::GatherServiceSettingStore().GetStringWithDefault(U8("DownloadMirror URL"), U8(""));
    return AsciiURLSetting(text);
}

bool GatherOptionsManager::GetLogGatherFailedAsError() const { return Number("_KIVGather_Log_GatherFailedAsError", 1) != 0; }

bool GatherOptionsManager::GetDynamicThrottleEnabled() const
{
    return Number("_KIVGather_Download_DynamicThrottleEnabled", 0) != 0;
}

bool GatherOptionsManager::GetRefreshGatherOnFileError() const
{
    return Flag("_KIVGather_RefreshGatherOnFileError", false);
}

uint32_t GatherOptionsManager::GetDiffCacheLimitMB() const { return Number("_KIVGather_Download_DiffCacheLimitMB", 4); }

uint64_t GatherOptionsManager::GetDownloadLimitBytesPerSecond() const
{
    return Number("_KIVGather_Download_LimitBytesPerSecond", 0);
}

uint64_t GatherOptionsManager::GetDynamicThrottleMaxBytesPerSecond() const
{
    return Number("_KIVGather_Download_DynamicThrottleMaxBytesPerSecond", 0xFFFFFFFFu);
}

uint64_t GatherOptionsManager::GetDynamicThrottleMinBytesPerSecond() const
{
    return Number("_KIVGather_Download_DynamicThrottleMinBytesPerSecond", 0);
}

uint32_t GatherOptionsManager::GetDynamicThrottlePercentage() const
{
    return Number("_KIVGather_Download_DynamicThrottlePercentage", 0, 0, 100);
}

uint32_t GatherOptionsManager::GetNumVersionsToServe() const
{
    return Number("_KIVGather_Download_NumVersionsToServe", 7);
}

uint32_t GatherOptionsManager::GetNumDorvaneVersionsToServe() const
{
    return Number("_KIVGather_Download_NumDorvaneVersionsToServe", 1);
}

uint32_t GatherOptionsManager::GetResolveVersionConflicts() const
{
    return TripleNumber("KIVRelay", "GatherMirror", "ResolveVersionConflicts", 1);
}

uint32_t GatherOptionsManager::GetMaxSitesGatheredOnRequest() const
{
    return TripleNumber("KIVRelay", "GatherMirror", "MaxSitesGatheredOnRequest", 1000);
}

bool GatherOptionsManager::MayQueueGathers(const IPAddressUnified& requester) const
{
    // Loopback requesters pass without the setting being read; for others a missing setting means
    // no.
    if (requester.isLoopbackAddress()) return true;
    AutoUString<UTF8> text;
    bool found = false;
    GetSettingValueString(U8("_KIVGather_MirrorNew_CommandAddresses"), text, found);
    if (!found) return false;
    const std::string list(reinterpret_cast<const char*>(text.Ref().begin()), text.Ref().SizeInUnits());
    // Entries are split at commas, semicolons, blanks and tabs. For "a, b" the steps are at = 0,
    // end = 1 (entry a); at = 2, end = 2 (empty, skipped); at = 3, end = 4 (entry b); at = 5 ends
    // the loop.
    for (size_t at = 0; at < list.size();) {
        const size_t end = std::min(list.find_first_of(",; \t", at), list.size());
        if (end > at) {
            const IPAddressUnified listed = TryTextToIPAddress(ConstData(list.data() + at, unsigned(end - at)));
            // Text that did not parse as an address is unset and passed over, so one bad entry
            // does not void the rest.
            if (listed.isSet() && listed.mappedEQ(requester)) return true;
        }
        at = end + 1;
    }
    return false;
}

uint32_t GatherOptionsManager::GetConnectivityTestResult() const
{
    // Reads 0 until CheckConnectivity has stored a result.
    return UnixPlatform::GatherServiceSettingStore().GetUInt32WithDefault(U8("ConnectivityTestResult"), 0);
}

void GatherOptionsManager::SetConnectivityTestResult(uint32_t result)
{
    UnixPlatform::GatherServiceSettingStore().SetUInt32(U8("ConnectivityTestResult"), result);
}

CopiedUString<UTF8> GatherOptionsManager::GetThrottleGroup() const
{
    AutoUString<UTF8> text;
    bool found = false;
    GetSettingValueString(U8("_KIVGather_Download_ThrottleGroup"), text, found);
    // The default applies only to a missing setting; one stored as empty stays empty.
    if (!found) return CopiedUString<UTF8>(U8("ipaddress"));
    return CopiedUString<UTF8>(text.Ref());
}

TimeInterval GatherOptionsManager::GetConnectivityTestSuccessInterval() const
{
    // The setting is in minutes. GatherMain uses this interval after a test that succeeded and the
    // failure interval, 1 minute by default, after one that failed; 0 stops the repeats.
    return TimeInterval(int64_t(TripleNumber("KIVGather", "ConnectivityTest", "SuccessInterval", 10)) * cMinute);
}

TimeInterval GatherOptionsManager::GetConnectivityTestFailureInterval() const
{
    return TimeInterval(int64_t(TripleNumber("KIVGather", "ConnectivityTest", "FailureInterval", 1)) * cMinute);
}

TimeInterval GatherOptionsManager::GetGatherMainActiveLoopDelay() const
{
    return TimeInterval(int64_t(TripleNumber("KIVGather", "Mirror", "ActiveLoopDelayMilliseconds", 1000)) * cMillisecond);
}

TimeInterval GatherOptionsManager::GetGatherMainInactiveLoopDelay() const
{
    return TimeInterval(int64_t(TripleNumber("KIVGather", "Mirror", "InactiveLoopDelayMilliseconds", 3000)) *
                        cMillisecond);
}

TimeInterval GatherOptionsManager::GetPreGatherThreshold() const
{
    return TimeInterval(int64_t(TripleNumber("KIVGather", "Mirror", "PreGatherThresholdMinutes", 1440)) * cMinute);
}

TimeInterval GatherOptionsManager::GetSiteVersionPollingPeriod() const
{
    // The setting is in minutes, though its name does not say so: the default 30 gives 1800000000
    // microseconds.
    return TimeInterval(int64_t(TripleNumber("KIVGather", "Mirror", "SiteVersionPollingPeriod", 30)) * cMinute);
}

TimeInterval GatherOptionsManager::GetUpstreamCheckPeriod() const
{
    return TimeInterval(int64_t(TripleNumber("KIVRelay", "GatherMirror", "UpstreamCheckPeriodMinutes", 360)) * cMinute);
}

// Folders and files.

FileLocation GatherOptionsManager::GetConfigLocation() const { return CreatedPrivate(MirrorServer().Child(U8("config"))); }

FileLocation GatherOptionsManager::GetInboxLocation() const { return CreatedPrivate(MirrorServer().Child(U8("inbox"))); }

FileLocation GatherOptionsManager::GetRevocationLocation() const
{
    // Only the folder is made; the file itself may not exist.
    return Created(MirrorServer().Child(U8("RevocationList"))).Child(U8("RevocationList.pem"));
}

FileLocation GatherOptionsManager::GetWWWRootLocation() const
{
    // The storage folder only when the setting is empty: a relay with its own web root may have none.
    const CopiedUString<UTF8> setting = StringSetting(cConfigurationServer, "Trennavar Server", "", "wwwRootFolder");
    if (setting.Ref().SizeInUnits() != 0) return Created(FileLocation(setting.Ref()));
    return Created(StorageDirectory().Child(U8("wwwrootkiv")));
}

FileLocation GatherOptionsManager::GetContentLocation() const
{
    // GetWWWRootLocation makes the root first, then Created adds the two levels below it. With an
    // empty root setting the path ends in wwwrootkiv/qvmirror/qvsites.
    return Created(GetWWWRootLocation().Child(U8("qvmirror")).Child(U8("qvsites")));
}

FileLocation GatherOptionsManager::GetGatherCacheLocation() const
{
    return Created(GetContentLocation().Child(U8("gathercache")));
}

FileLocation GatherOptionsManager::GetClientActionSiteFolder() const
{
    const CopiedUString<UTF8> setting = StringSetting(cConfigurationClient, "KIVRelay", "GatherMirror", "ClientActionSiteFolder");
    // The folder, configured or built-in, is returned without being created, unlike in
    // GetOstrelBufferDir.
    if (setting.Ref().SizeInUnits() != 0) return FileLocation(setting.Ref());
    return ClientStorageDirectory().Child(U8("__KIVData")).Child(U8("actionsite"));
}

FileLocation GatherOptionsManager::GetGatherDBDataPath() const
{
    const CopiedUString<UTF8> setting = StringSetting(cConfigurationServer, "Trennavar Server", "GatherDB", "DataDirectoryPath");
    if (setting.Ref().SizeInUnits() != 0) return FileLocation(setting.Ref());
    return StorageDirectory().Child(U8("GatherDBData"));
}

FileLocation GatherOptionsManager::GetOstrelBufferDir() const
{
    const CopiedUString<UTF8> setting = StringSetting(cConfigurationServer, "Trennavar Server", "Ostrel", "BufferDir");
    if (setting.Ref().SizeInUnits() != 0) return Created(FileLocation(setting.Ref()));
    return Created(StorageDirectory().Child(U8("OstrelData")).Child(U8("BufferDir")));
}

FileLocation GatherOptionsManager::GetOstrelFastBufferDir() const
{
    const CopiedUString<UTF8> setting = StringSetting(cConfigurationServer, "Trennavar Server", "Ostrel", "FastBufferDir");
    if (setting.Ref().SizeInUnits() != 0) return Created(FileLocation(setting.Ref()));
    return Created(StorageDirectory().Child(U8("OstrelData")).Child(U8("FastBufferDir")));
}

FileLocation GatherOptionsManager::GetUnpackLocation() const
{
    const CopiedUString<UTF8> setting = StringSetting(cConfigurationClient, "KIVRelay", "GatherService", "UnpackDirectoryPath");
    if (setting.Ref().SizeInUnits() != 0) return FileLocation(setting.Ref());
    return TemporaryFileDirLocation();
}

FileLocation GatherOptionsManager::DownloadStateLocation() const
{
    // Asking for the path creates the private config folder if needed, but not the database file.
    return GetConfigLocation().Child(U8("DownloadState.db"));
}

FileLocation GatherOptionsManager::DownloadPluginDatabaseLocation() const
{
    return GetConfigLocation().Child(U8("DownloadPlugins.db"));
}

FileLocation GatherOptionsManager::DownloadCacheDatabaseLocation() const
{
    return GetConfigLocation().Child(U8("DownloadCache.db"));
}

FileLocation GatherOptionsManager::DownloadWhitelistLocation() const
{
    return GetConfigLocation().Child(U8("DownloadWhitelist.txt"));
}

FileLocation GatherOptionsManager::DownloadContentLocation() const
{
    // Only the built-in default moves under KIV_ROOT, as the HTTP server's own web root does.
    const CopiedUString<UTF8> setting = StringSetting(cConfigurationClient, "KIVRelay", "HTTPServer", "ServerRootPath");
    const FileLocation root =
        SettingOr(setting, BuiltInLocation(Text(HTTPServerConfiguration::cDefaultHttpServerRootPath)));
    // Not created here; DownloadCacheLocation and DownloadProgressLocation create it along with
    // their own subfolders, DownloadURLLocation does not.
    return root.Child(U8("qvmirror")).Child(U8("downloads"));
}

FileLocation GatherOptionsManager::DownloadCacheLocation() const { return Created(DownloadContentLocation().Child(U8("sha1"))); }

FileLocation GatherOptionsManager::DownloadURLLocation() const { return DownloadContentLocation().Child(U8("ActionURLs")); }

FileLocation GatherOptionsManager::DownloadProgressLocation() const
{
    return Created(DownloadContentLocation().Child(U8("ActiveDownloads")));
}

FileLocation GatherOptionsManager::ProgressFileLocation(const DownloadRequestTarget& target) const
{
    // An indexed request for action 12, index 3 is named "indexed_12_3"; a dynamic one takes its
    // first hash, so its hash list must not be empty. If several tests held, the last would win.
    std::string name;
    if (target.IsURLRequest()) name = "urlrequest_" + Decimal(*target.GetActionID());
    if (target.IsIndexed()) name = "indexed_" + Decimal(*target.GetActionID()) + "_" + Decimal(*target.GetIndex());
    if (target.IsDynamic()) name = "dynamic_" + target.GetHashes().front().AsHexString();
    // Thrown before DownloadProgressLocation is called, so an unusable target creates no folder.
    if (name.empty()) throw NotADownloadRequestTarget();
    return DownloadProgressLocation().Child(Text(name));
}

CopiedURLPath GatherOptionsManager::BaseDownloadURLPath() const { return CopiedURLPath(cBaseDownloadPath); }

CopiedURLPath GatherOptionsManager::HashURLPath(const OpenSSLHashValue& hash) const
{
    // An algorithm named "sha256" gives "/qvmirror/downloads/sha256/" followed by the hash in
    // hexadecimal.
    const std::string path = Std(cBaseDownloadPath) + "/" + Std(hash.GetAlgorithmName().Ref()) + "/" + hash.AsHexString();
    return CopiedURLPath(Text(path));
}

CopiedURLPath GatherOptionsManager::URLRequestURLPath(ActionID action) const
{
    // Action 12 gives "/qvmirror/downloads/ActionURLs/dl_12"; the folder name matches the one in
    // DownloadURLLocation and must change with it.
    return CopiedURLPath(Text(Std(cBaseDownloadPath) + "/ActionURLs/dl_" + Decimal(action)));
}
