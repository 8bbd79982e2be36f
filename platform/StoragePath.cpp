#include "platform/StoragePath.h"

#include <string>

#include "core/AsciiNumerals.h"
#include "platform/FileItem.h"
#include "platform/FileOperations.h"
#include "platform/FileRetryLog.h"
#include "platform/WellKnownNames.h"

namespace {

FileLocation* executableLocation = nullptr;
FileLocation* storageLocation = nullptr;
FileLocation* libLocation = nullptr;

enum Derived {
    kData,
    kGlobal,
    kLog,
    kRelayChain,
    kGlobalOptions,
    kTemporaryBitmap,
    kActionHistory,
    kPowerHistory,
    kUserSettings,
    kUISupport,
    kUICache,
    kUISession,
    kUIReference,
    kUIApp,
    kUITriggerApp,
    kDerivedCount
};
FileLocation* derived[kDerivedCount] = {};

void Replace(FileLocation*& slot, const FileLocation& location)
{
    FileLocation* copy = new FileLocation(location);
    delete slot;
    slot = copy;
}

template <class Make>
const FileLocation& Cached(Derived which, Make&& make)
{
    if (!derived[which]) derived[which] = new FileLocation(make());
    return *derived[which];
}

UStringRef<UTF8> RefOf(const std::string& s)
{
    const auto* b = reinterpret_cast<const uint8_t*>(s.data());
    return UStringRef<UTF8>(b, b + s.size());
}

std::string StringOf(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

const FileLocation& CreateIfMissing(const FileLocation& location)
{
    UnixPlatform::UnixFileInfo info;
    info.Set(location);
    if (info.state == 3) ForceDirectoryExistenceWithRetry(location, FileRetryLog());
    return location;
}

std::string Padded(uint32_t value, unsigned digits)
{
    std::string text = std::to_string(value);
    if (text.size() < digits) text.insert(0, digits - text.size(), '0');
    return text;
}

StoragePath::StoragePathMemManager memManager;

}  // namespace

StoragePath::StoragePathMemManager::~StoragePathMemManager()
{
    delete executableLocation;
    delete storageLocation;
    delete libLocation;
    executableLocation = storageLocation = libLocation = nullptr;
    for (FileLocation*& location : derived) {
        delete location;
        location = nullptr;
    }
}

void StoragePath::SetExecutableLocation(const FileLocation& location) { Replace(executableLocation, location); }
void StoragePath::SetStorageLocation(const FileLocation& location) { Replace(storageLocation, location); }
void StoragePath::SetLibLocation(const FileLocation& location) { Replace(libLocation, location); }

const FileLocation* StoragePath::GetExecutableLocation() { return executableLocation; }

const FileLocation& StoragePath::GetStorageLocation()
{
    if (!storageLocation) throw UnsetStorageLocation();
    return *storageLocation;
}

const FileLocation& StoragePath::GetLibLocation()
{
    if (!libLocation) throw UnsetLibLocation();
    return *libLocation;
}

const FileLocation& StoragePath::GetDataLocation()
{
    return Cached(kData, [] { return GetStorageLocation().Child(cRESERVED_DIRECTORY_DATA); });
}

const FileLocation& StoragePath::GetTemporaryLocation() { return GetDataLocation(); }

const FileLocation& StoragePath::GetGlobalLocation()
{
    return Cached(kGlobal, [] { return GetDataLocation().Child(cRESERVED_DIRECTORY_GLOBAL); });
}

const FileLocation& StoragePath::GetLogLocation()
{
    return Cached(kLog, [] { return GetGlobalLocation().Child(cRESERVED_DIRECTORY_LOGGING); });
}

const FileLocation& StoragePath::GetRelayChainLocation()
{
    return Cached(kRelayChain, [] { return GetGlobalLocation().Child(cRESERVED_DIRECTORY_RELAYCHAIN); });
}

const FileLocation& StoragePath::GetGlobalOptionsFileLocation()
{
    return Cached(kGlobalOptions, [] { return GetGlobalLocation().Child(cRESERVED_FILENAME_GLOBAL_OPTIONS); });
}

const FileLocation& StoragePath::GetTemporaryBitmapFileLocation()
{
    return Cached(kTemporaryBitmap, [] { return GetGlobalLocation().Child(cRESERVED_FILENAME_TEMPORARY_BITMAP); });
}

const FileLocation& StoragePath::GetActionHistoryLocation()
{
    return Cached(kActionHistory, [] { return GetGlobalLocation().Child(cRESERVED_DIRECTORY_ACTIONHISTORY); });
}

const FileLocation& StoragePath::GetPowerHistoryLocation()
{
    return Cached(kPowerHistory, [] { return GetGlobalLocation().Child(cRESERVED_DIRECTORY_POWERHISTORY); });
}

const FileLocation& StoragePath::GetUserSettingsLocation()
{
    return Cached(kUserSettings, [] { return GetGlobalLocation().Child(cRESERVED_DIRECTORY_USERSETTINGS); });
}

const FileLocation& StoragePath::GetUISupportLocation()
{
    return Cached(kUISupport, [] { return GetDataLocation().Child(cRESERVED_DIRECTORY_UISUPPORT); });
}

const FileLocation& StoragePath::GetUICacheLocation()
{
    return Cached(kUICache, [] { return GetDataLocation().Child(cRESERVED_DIRECTORY_UICACHE); });
}

const FileLocation& StoragePath::DeprecatedGetUISessionLocation()
{
    return Cached(kUISession, [] { return GetDataLocation().Child(cRESERVED_DIRECTORY_UISESSION); });
}

const FileLocation& StoragePath::GetUIReferenceLocation()
{
    return Cached(kUIReference, [] { return GetLibLocation().Child(cRESERVED_DIRECTORY_UIREFERENCE); });
}

const FileLocation& StoragePath::GetUIAppLocation()
{
    return Cached(kUIApp, [] {
        if (!executableLocation) throw UnsetExecutableLocation();
        return executableLocation->Parent().Child(cRESERVED_FILENAME_UIAPP);
    });
}

const FileLocation& StoragePath::GetUITriggerAppLocation()
{
    return Cached(kUITriggerApp, [] {
        if (!executableLocation) throw UnsetExecutableLocation();
        return executableLocation->Sibling(FileName(cRESERVED_FILENAME_UITRIGGERAPP));
    });
}

const FileLocation& StoragePath::CreateDataLocation() { return CreateIfMissing(GetDataLocation()); }
const FileLocation& StoragePath::CreateGlobalLocation() { return CreateIfMissing(GetGlobalLocation()); }
const FileLocation& StoragePath::CreateLogLocation() { return CreateIfMissing(GetLogLocation()); }
const FileLocation& StoragePath::CreateRelayChainLocation() { return CreateIfMissing(GetRelayChainLocation()); }

bool StoragePath::Create()
{
    try {
        CreateDataLocation();
        CreateGlobalLocation();
        CreateLogLocation();
        CreateRelayChainLocation();
        return true;
    } catch (...) {
        return false;
    }
}

AutoUString<UTF8> StoragePath::GetLogFileBaseName(const DateRecord& date)
{
    const std::string text = Padded(date.year, 4) + Padded(static_cast<uint32_t>(date.month), 2) + Padded(date.day, 2);
    return MakeUString(RefOf(text));
}

FileLocation StoragePath::GetLogFileLocation(const DateRecord& date)
{
    const std::string name = StringOf(GetLogFileBaseName(date).Ref()) + StringOf(cRESERVED_FILE_EXTENSION_SITE_LOG_FILE);
    return GetLogLocation().Child(RefOf(name));
}

FileLocation StoragePath::GetBackupLogFileLocation(const DateRecord& date)
{
    const std::string name =
        StringOf(GetLogFileBaseName(date).Ref()) + StringOf(cRESERVED_FILE_EXTENSION_SITE_BACKUP_LOG_FILE);
    return GetLogLocation().Child(RefOf(name));
}

bool StoragePath::GetDateFromNameInFileLocation(const FileLocation& location, uint32_t& year, uint32_t& month,
                                                uint32_t& day)
{
    const FileName name = location.Name();
    const AutoUString<UTF8> base = name.BaseNameString();
    uint64_t n = 0;
    if (TryReadAsciiDecimalNumeral(ConstData(base.begin(), base.Ref().SizeInUnits()), n) !=
        ReadNumeralResult::success)
        return false;
    const uint64_t y = n / 10000;
    const uint64_t m = (n - y * 10000) / 100;
    year = static_cast<uint32_t>(y);
    month = static_cast<uint32_t>(m);
    day = static_cast<uint32_t>(n - y * 10000 - m * 100);
    return true;
}

FileLocation StoragePath::GetNotationFileLocation(const FileLocation& directory, const FileLocation& file)
{
    const std::string name =
        StringOf(file.Name().BaseNameString().Ref()) + StringOf(cRESERVED_FILE_EXTENSION_NOTATION);
    return directory.Child(RefOf(name));
}

FileLocation StoragePath::GetTempNotationFileLocation(const FileLocation& directory, const FileLocation& file)
{
    const std::string name =
        StringOf(file.Name().BaseNameString().Ref()) + StringOf(cRESERVED_FILE_EXTENSION_NOTATION_TEMP);
    return directory.Child(RefOf(name));
}

FileLocation StoragePath::TempProfileFileLocation(const FileLocation& directory)
{
    return directory.Child(cRESERVED_PROFILE_TEMPNAME);
}

FileLocation StoragePath::MakeTempFileLocation(const FileLocation& directory, const UStringRef<UTF8>& name)
{
    return directory.Child(RefOf(StringOf(cRESERVED_MARKER) + StringOf(name)));
}

FileLocation StoragePath::StageLocation(const FileLocation& directory, const FileName& name)
{
    return directory.Child(name.NameURef());
}

FileLocation StoragePath::GetUIImageLocation(const UStringRef<UTF8>& name)
{
    return GetDataLocation().Child(name).Child(cRESERVED_UIIMAGE_FILENAME);
}

bool StoragePath::IsReservedFileLocation(const FileLocation& location)
{
    const FileName name = location.Name();
    if (name.HasPrefix(cRESERVED_EXCEPTION_PREFIX, true)) return false;
    return name.HasPrefix(cRESERVED_MARKER, true);
}

UStringRef<UTF8> StoragePath::ConditionNameComponent(const UStringRef<UTF8>& text)
{
    const uint8_t* begin = text.begin();
    const uint8_t* end = begin + text.SizeInUnits();
    if (end > begin && end[-1] == 0) --end;
    for (const uint8_t* p = begin; p < end; ++p)
        if (*p == '\\' || *p == '/') return UStringRef<UTF8>(p + 1, end);
    return UStringRef<UTF8>(begin, end);
}

void StoragePath::DeleteIfEqualToOrBelowDataLocation(const FileLocation& location)
{
    if (EqualOrDescendant(GetDataLocation(), location)) ForceDeleteRecursive(location);
}
