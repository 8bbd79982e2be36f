/*
 * Reads the settings of the upload path from the KIVRelay configuration and turns them into
 * numbers, flags and directories, with a built-in default for each. Numbers and flags go through
 * Number or Number64, directories through DirectorySetting. A directory getter resolves the path
 * first and then has MakeUploadDirectory create it, so a path it returns exists unless the call
 * threw. The object itself holds just the time-out; the rest comes from the shared configuration
 * client at the time of the call.
 */
#include "results/PostFileOptionsManager.h"

#include "core/IPAddressText.h"
#include "platform/BuiltInLocation.h"
#include "platform/FileItem.h"
#include "platform/FileOperations.h"
#include "settings/ConfigurationNumber.h"

namespace {

const UStringRef<UTF8> kRelay = U8("KIVRelay");

uint64_t Number64(const UStringRef<UTF8>& section, const UStringRef<UTF8>& name, uint64_t fallback)
{
    return ConfigurationNumber64(cConfigurationClient, kRelay, section, name, fallback).value;
}

uint32_t Number(const UStringRef<UTF8>& section, const UStringRef<UTF8>& name, uint32_t fallback)
{
    return ConfigurationNumber(cConfigurationClient, kRelay, section, name, fallback).value;
}

// The directory a text setting names; an absent or empty setting gives the built-in default.
FileLocation DirectorySetting(const UStringRef<UTF8>& section, const UStringRef<UTF8>& name, const char* builtIn)
{
    const ConfigurationString setting(cConfigurationClient, kRelay, section, name, U8(""));
    // A text that begins with a zero byte counts as empty too. The length is tested first because
    // an empty text has no first byte to look at.
    if (setting.value.Ref().SizeInUnits() == 0 || *setting.value.Ref().begin() == 0) {
        const std::string path = BuiltInPath(builtIn);
        const auto* bytes = reinterpret_cast<const uint8_t*>(path.data());
        return FileLocation(UStringRef<UTF8>(bytes, bytes + path.size()));
    }
    return FileLocation(setting.value.Ref());
}

} // namespace

namespace {

// A file or other non-directory at the path gives false, so MakeUploadDirectory does not take it
// for a finished directory and passes a failed creation on to its caller.
bool IsExistingDirectory(const FileLocation& location)
{
    UnixPlatform::UnixFileInfo info;
    info.Set(location);
    return info.state != 3 && S_ISDIR(info.target.st_mode);
}

} // namespace

void MakeUploadDirectory(const FileLocation& directory, uint32_t mode)
{
    if (IsExistingDirectory(directory))
        return;
    // Parents are made from the top down: for /a/b/c with only /a present, /a/b is made and then
    // /a/b/c. The recursion stops at an existing directory, at the root, at an empty parent or at
    // a parent equal to its child, so it ends for a path without any existing ancestor too.
    if (!directory.IsRoot() && !directory.Parent().IsEmpty() && directory.Parent() != directory)
        MakeUploadDirectory(directory.Parent(), mode);
    try {
        ForceDirectoryExistence(directory, DirectoryCreatingInfo{mode});
    } catch (...) {
        // Another request thread made it first.
        if (!IsExistingDirectory(directory))
            throw;
    }
}

FileLocation ConfiguredUploadBufferDirectory()
{
    return DirectorySetting(U8("UploadManager"), U8("BufferDirectory"),
                            "/var/opt/KIVRelay/UploadManagerData/BufferDir");
}

// The interval is built from seconds times 1000000, so the default 300 becomes 300000000. The cast
// comes before the multiplication because a 32-bit product would wrap from 4295 seconds on.
PostFileOptionsManager::PostFileOptionsManager()
    : m_timeout(static_cast<int64_t>(Number(U8("PostFile"), U8("TimeoutSeconds"), 300)) * 1000000)
{
}

uint64_t PostFileOptionsManager::GetThrottleBPS() const
{
    // The setting counts units of 1024 bytes: 500 gives 512000 bytes per second, and 0 stays 0.
    return Number64(U8("PostFile"), U8("ThrottleKBPS"), 0) * 1024;
}

uint64_t PostFileOptionsManager::GetChunkSize() const
{
    const uint64_t size = Number64(U8("PostFile"), U8("ChunkSize"), 0);
    // Sizes from 1 to 1023 are raised to 1024, while 0 passes unchanged because it means that none
    // is configured.
    return size != 0 && size < 1024 ? 1024 : size;
}

uint64_t PostFileOptionsManager::GetComputerFolderCount() const
{
    return Number64(U8("PostFile"), U8("ComputerFolderCount"), 100);
}

uint64_t PostFileOptionsManager::GetCompressedFileMaxSize() const
{
    return Number64(U8("UploadManager"), U8("CompressedFileMaxSize"), 20971520);
}

uint64_t PostFileOptionsManager::GetBufferDirectoryMaxSize() const
{
    return Number64(U8("UploadManager"), U8("BufferDirectoryMaxSize"), 1073741824);
}

uint64_t PostFileOptionsManager::GetBufferDirectoryMaxCount() const
{
    return Number64(U8("UploadManager"), U8("BufferDirectoryMaxCount"), 10000);
}

bool PostFileOptionsManager::AreConsoleUploadsAllowed() const
{
    // Off by default; any number other than 0 turns console uploads on.
    return Number(U8("UploadManager"), U8("AllowConsoleUploads"), 0) != 0;
}

bool PostFileOptionsManager::IsConsoleUploadAddressAllowed(const IPAddressUnified& address) const
{
    const ConfigurationString setting(cConfigurationClient, kRelay, U8("UploadManager"),
                                      U8("ConsoleUploadAllowedAddresses"), U8(""));
    const std::string list(reinterpret_cast<const char*>(setting.value.Ref().begin()),
                           setting.value.Ref().SizeInUnits());
    size_t at = 0;
    // Each round takes the text up to the next separator and moves past it. For "a, b" the items
    // are "a", an empty one between comma and blank, which is skipped, and "b", after which the
    // position equals the size and the loop ends.
    while (at < list.size()) {
        const size_t stop = list.find_first_of(", \t", at);
        const std::string item = list.substr(at, stop == std::string::npos ? std::string::npos : stop - at);
        at = stop == std::string::npos ? list.size() : stop + 1;
        if (item.empty())
            continue;
        // An entry that does not read as an address comes back unset and is passed over, so one
        // bad entry does not disable the others.
        const IPAddressUnified listed =
            TryTextToIPAddress(ConstData(reinterpret_cast<const unsigned char*>(item.data()), item.size()));
        if (listed.isSet() && listed.mappedEQ(address))
            return true;
    }
    return false;
}

bool PostFileOptionsManager::IsCheckOnFreeDiskSpaceEnabled() const
{
    return Number(U8("UploadManager"), U8("CheckOnFreeDiskSpaceEnabled"), 1) != 0;
}

uint64_t PostFileOptionsManager::GetMinFreeDiskSpaceMB() const
{
    // Counted in units of 1048576 bytes; the default of 2048 makes the upload plug-in ask for
    // 2147483648 free bytes.
    return Number64(U8("UploadManager"), U8("MinFreeDiskSpaceMB"), 2048);
}

FileLocation PostFileOptionsManager::GetBufferDirectory() const
{
    const FileLocation directory = ConfiguredUploadBufferDirectory();
    MakeUploadDirectory(directory, uploadDirectoryMode);
    return directory;
}

FileLocation PostFileOptionsManager::GetWWWDirectory() const
{
    const FileLocation directory = DirectorySetting(U8("HTTPServer"), U8("ServerRootPath"),
                                                    "/var/opt/KIVRelay/wwwrootkiv");
    MakeUploadDirectory(directory, webRootDirectoryMode);
    return directory;
}

FileLocation PostFileOptionsManager::UploadManagerBufferDir() const
{
    // GetBufferDirectory has already made the parent, so this adds the last level only.
    const FileLocation directory = GetBufferDirectory().Child(U8("sha1"));
    MakeUploadDirectory(directory, uploadDirectoryMode);
    return directory;
}

FileLocation PostFileOptionsManager::WWWUploadsDir() const
{
    const FileLocation directory = GetWWWDirectory().Child(U8("Uploads"));
    MakeUploadDirectory(directory, webRootDirectoryMode);
    return directory;
}
