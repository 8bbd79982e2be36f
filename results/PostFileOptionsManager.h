#pragma once
// The settings and directories of the upload path. Every getter reads its setting anew, so a changed
// settings file takes effect at the next call; only the time-out is read once, by the constructor. The
// directory getters create what is missing on every call.
//
// Upload directories hold what clients send and are not open to everyone: the upload buffer and what lies
// below it get uploadDirectoryMode; directories of the web root, which the server publishes anyway, get
// webRootDirectoryMode. Existing directories keep their mode.

#include "core/IPAddressUnified.h"
#include "platform/FileLocation.h"
#include "results/UploadLocationsProvider.h"
#include "text/time/TimeInterval.h"

#include <cstdint>

constexpr uint32_t uploadDirectoryMode = 0750;
constexpr uint32_t webRootDirectoryMode = 0755;

// Makes the directory with the mode, and its missing parents with the same mode; an existing one is left
// as it is.
void MakeUploadDirectory(const FileLocation& directory, uint32_t mode);

class PostFileOptionsManager : public UploadLocationsProvider {
public:
    PostFileOptionsManager();

    TimeInterval GetTimeOutInterval() const { return m_timeout; }
    // Bytes per second; 0 means no throttle.
    uint64_t GetThrottleBPS() const;
    // 0 (none configured), else at least 1024.
    uint64_t GetChunkSize() const;
    uint64_t GetComputerFolderCount() const;
    uint64_t GetCompressedFileMaxSize() const;
    uint64_t GetBufferDirectoryMaxSize() const;
    uint64_t GetBufferDirectoryMaxCount() const;
    bool AreConsoleUploadsAllowed() const;
    // Whether the address is one of the setting ConsoleUploadAllowedAddresses (addresses separated by commas
    // or blanks; empty by default), from which console uploads need no client certificate.
    bool IsConsoleUploadAddressAllowed(const IPAddressUnified& address) const;
    bool IsCheckOnFreeDiskSpaceEnabled() const;
    uint64_t GetMinFreeDiskSpaceMB() const;
    FileLocation GetBufferDirectory() const;
    FileLocation GetWWWDirectory() const;

    FileLocation UploadManagerBufferDir() const override;
    FileLocation WWWUploadsDir() const override;

private:
    TimeInterval m_timeout;
};

// The upload buffer's location as configured (setting or built-in default); nothing is created.
FileLocation ConfiguredUploadBufferDirectory();
