#include "trust/SystemDerivedSources.h"

#include <string>

#include "crypto/SecureRandom.h"
#include "platform/BuiltInLocation.h"
#include "platform/DirectoryLocks.h"
#include "platform/FileItem.h"
#include "platform/FileOperations.h"
#include "platform/TextFiles.h"
#include "text/ByteStrings.h"
#include "text/MakeUString.h"
#include "trust/IVHistory.h"
#include "trust/SystemDerivedKey.h"
#include "trust/Utf8Bytes.h"

SystemDerivedKeyBaseDamaged::SystemDerivedKeyBaseDamaged()
    : ExceptionPL(U8("The system-derived key base file is damaged"))
{
}

namespace UnixPlatform {

namespace {

const char* const kIdFiles[4] = {"KIVShared.id", "KIVLib.id", "KIVDeploy.id", "KIVComm.id"};
constexpr char kKeyBaseFile[] = "KIVKeyBase.id";
constexpr unsigned kKeyBaseBytes = 32;
const TimeInterval kLockWait = TimeInterval(10LL * 1000000);

FileLocation Child(const FileLocation& directory, const char* name)
{
    return directory.Child(UStringRef<UTF8>(reinterpret_cast<const uint8_t*>(name),
                                            reinterpret_cast<const uint8_t*>(name) + std::char_traits<char>::length(name)));
}

bool CanStat(const FileLocation& location)
{
    UnixFileInfo info;
    return info.Set(location) == 0;
}

LockingDataLocation IdLock(const FileLocation& directory)
{
    return LockingDataLocation(directory.Child(U8(".IDAccess")));
}

std::string CommentLine(const std::string& text)
{
    std::string line = "/*" + text;
    line.resize(69, ' ');
    return line + "*/\n";
}

std::string IdFileText(uint32_t id)
{
    const std::string frame = "/*" + std::string(67, '*') + "*/\n";
    return frame + CommentLine("") + CommentLine("  KIVRelay machine identity file.") + CommentLine("") +
           CommentLine("  DO NOT REMOVE: stored secrets of this machine depend on it.") + CommentLine("") + frame +
           "ID = " + std::to_string(id) + "\n";
}

void CreateIdFile(const FileLocation& location)
{
    const int64_t now = Instant::Now().Microseconds() / 1000000;
    const int64_t stamp = (now & ~int64_t(0xFF)) | int64_t(SecureRandom32() & 0xFF);
    CreateFileWithRetry(location, FileCreatingInfo(), FileRetryLog::Default());
    WriteStringToFile(IdFileText(SecureRandom32()), location);
    ::FileItem item(location);
    item.SetModificationTime(Instant(stamp * 1000000));
    if (CanStat(location)) Chmod(location, 0400);
}

std::string HexText(const std::vector<unsigned char>& bytes)
{
    const AutoUString<UTF8> hex = MakeHexFromBinary8Bit(UStringRef<Binary8Bit>(bytes.data(), bytes.data() + bytes.size()));
    return std::string(reinterpret_cast<const char*>(hex.begin()), hex.SizeInUnits());
}

bool IsKeyBase(const std::string& text)
{
    if (text.size() != 2 * kKeyBaseBytes) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string CreateKeyBase(const FileLocation& file)
{
    const std::string text = HexText(SecureRandomBytes(kKeyBaseBytes));
    WriteConstDataToFileReplacing(ConstData(text.data(), text.size()), file);
    Chmod(file, 0400);
    return text;
}

}  // namespace

FileLocation SaltDirectory() { return BuiltInLocation(U8("/var/opt/KIVCommon")); }

AutoUString<UTF8> GetSystemDerivedComponentName() { return UTF8FromBytes("Relay", 5); }

AutoUString<UTF8> GetSystemDerivedIVBase()
{
    const ComputerName name;
    AddIVToFile(name.Ref(), GetSystemDerivedComponentName().Ref());
    return UTF8FromBytes(MakeString(BytesOf(name.Ref())));
}

AutoUString<UTF8> GetSystemDerivedSalt()
{
    const FileLocation directory = SaltDirectory();
    ForceDirectoryExistenceWithRetry(directory, FileRetryLog::Default());
    {
        FileWriteLock lock(IdLock(directory), kLockWait);
        if (!CanStat(Child(directory, kIdFiles[3]))) {
            const FileLocation keyBase = Child(directory, kKeyBaseFile);
            if (!CanStat(keyBase)) CreateKeyBase(keyBase);
            for (const char* name : kIdFiles) CreateIdFile(Child(directory, name));
            Chmod(directory, 0500);
        }
    }
    uint32_t salt = 0;
    for (const char* name : kIdFiles) {
        const ::FileItem item(Child(directory, name));
        const int64_t seconds = item.ModificationTime().Microseconds() / 1000000;
        salt = (salt << 8) | static_cast<uint32_t>(seconds & 0xFF);
    }
    const std::string text = std::to_string(salt);
    return UTF8FromBytes(text);
}

AutoUString<UTF8> GetSystemDerivedKeyBase()
{
    const FileLocation directory = SaltDirectory();
    const FileLocation file = Child(directory, kKeyBaseFile);
    ForceDirectoryExistenceWithRetry(directory, FileRetryLog::Default());
    std::string text;
    {
        FileWriteLock lock(IdLock(directory), kLockWait);
        if (!CanStat(file)) {
            // The directory may already be read-only: open it for the one write.
            const bool sealed = CanStat(Child(directory, kIdFiles[3]));
            if (sealed) Chmod(directory, 0700);
            try {
                text = CreateKeyBase(file);
            } catch (...) {
                if (sealed) Chmod(directory, 0500);
                throw;
            }
            if (sealed) Chmod(directory, 0500);
        } else {
            text = ReadFileIntoRawString(file);
        }
    }
    if (!IsKeyBase(text)) throw SystemDerivedKeyBaseDamaged();
    return UTF8FromBytes(text);
}

AutoUString<UTF8> GetNextSystemDerivedKeyBase() { return GetSystemDerivedKeyBase(); }

void FixPermissionOfSaltFiles()
{
    const FileLocation directory = SaltDirectory();
    if (!CanStat(directory)) return;
    FileWriteLock lock(IdLock(directory), kLockWait);
    for (const char* name : kIdFiles) {
        const FileLocation file = Child(directory, name);
        if (CanStat(file)) Chmod(file, 0400);
    }
    const FileLocation keyBase = Child(directory, kKeyBaseFile);
    if (CanStat(keyBase)) Chmod(keyBase, 0400);
    Chmod(directory, 0500);
    if (lock.IsHeld()) lock.EnsureReadWriteForUserOnly();
}

}  // namespace UnixPlatform
