#pragma once
// StoragePath: the process-wide registry of the system's well-known locations. Three bases are set at start-up
// (the executable's location, the storage directory and the library directory); the locations derived from them
// are computed on first use and then kept for the life of the process, so the bases are set before any derived
// location is asked for. No lock guards them: they are set and first read during single-threaded start-up.
//
// With the storage location S: data S/__KIVData, global S/__KIVData/__Global, logs S/__KIVData/__Global/Logs.

#include <cstdint>

#include "core/DebuggableException.h"
#include "platform/FileLocation.h"
#include "text/AutoUString.h"
#include "text/UStringRef.h"
#include "text/time/DateRecord.h"

class UnsetStorageLocation : public DebuggableException {};
class UnsetLibLocation : public DebuggableException {};
class UnsetExecutableLocation : public DebuggableException {};

class StoragePath {
public:
    static void SetExecutableLocation(const FileLocation& location);
    static void SetStorageLocation(const FileLocation& location);
    static void SetLibLocation(const FileLocation& location);
    // Null when none was set.
    static const FileLocation* GetExecutableLocation();
    static const FileLocation& GetStorageLocation();  // UnsetStorageLocation
    static const FileLocation& GetLibLocation();      // UnsetLibLocation

    static const FileLocation& GetDataLocation();
    static const FileLocation& GetTemporaryLocation();
    static const FileLocation& GetGlobalLocation();
    static const FileLocation& GetLogLocation();
    static const FileLocation& GetRelayChainLocation();
    static const FileLocation& GetGlobalOptionsFileLocation();
    static const FileLocation& GetTemporaryBitmapFileLocation();
    static const FileLocation& GetActionHistoryLocation();
    static const FileLocation& GetPowerHistoryLocation();
    static const FileLocation& GetUserSettingsLocation();
    static const FileLocation& GetUISupportLocation();
    static const FileLocation& GetUICacheLocation();
    static const FileLocation& DeprecatedGetUISessionLocation();
    static const FileLocation& GetUIReferenceLocation();
    // Both need the executable location (UnsetExecutableLocation otherwise).
    static const FileLocation& GetUIAppLocation();
    static const FileLocation& GetUITriggerAppLocation();

    // Each creates its directory when nothing is there yet, then returns its location.
    static const FileLocation& CreateDataLocation();
    static const FileLocation& CreateGlobalLocation();
    static const FileLocation& CreateLogLocation();
    static const FileLocation& CreateRelayChainLocation();
    // The four in order; false (keeping what was made) when any fails.
    static bool Create();

    // yyyymmdd, zero-padded, no separators.
    static AutoUString<UTF8> GetLogFileBaseName(const DateRecord& date);
    static FileLocation GetLogFileLocation(const DateRecord& date);
    static FileLocation GetBackupLogFileLocation(const DateRecord& date);
    // The name before its last "." read as a decimal number N: year N / 10000, month and day from the rest.
    // False, with the outputs untouched, for an empty or non-numeric name.
    static bool GetDateFromNameInFileLocation(const FileLocation& location, uint32_t& year, uint32_t& month,
                                              uint32_t& day);

    static FileLocation GetNotationFileLocation(const FileLocation& directory, const FileLocation& file);
    static FileLocation GetTempNotationFileLocation(const FileLocation& directory, const FileLocation& file);
    static FileLocation TempProfileFileLocation(const FileLocation& directory);
    static FileLocation MakeTempFileLocation(const FileLocation& directory, const UStringRef<UTF8>& name);
    static FileLocation StageLocation(const FileLocation& directory, const FileName& name);
    static FileLocation GetUIImageLocation(const UStringRef<UTF8>& name);

    // Names beginning with "__" (ASCII case ignored) are reserved, except those beginning with "__ok".
    static bool IsReservedFileLocation(const FileLocation& location);
    // Drops one trailing NUL, then everything up to and including the first "\" or "/".
    static UStringRef<UTF8> ConditionNameComponent(const UStringRef<UTF8>& text);
    // Deletes the location with everything below it when it is the data location or lies below it.
    static void DeleteIfEqualToOrBelowDataLocation(const FileLocation& location);

    // Frees every location at process exit.
    class StoragePathMemManager {
    public:
        ~StoragePathMemManager();
    };
};
