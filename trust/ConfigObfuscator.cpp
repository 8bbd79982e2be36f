#include "trust/ConfigObfuscator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/AccessLock.h"
#include "platform/BuiltInLocation.h"
#include "platform/DirectoryLocks.h"
#include "settings/IniParser.h"
#include "platform/DurableWrite.h"
#include "text/Local8Bit.h"
#include "text/MakeUString.h"
#include "text/NamedEncodingTranscoder.h"
#include "text/PercentCoding.h"
#include "text/ProcessEncodings.h"
#include "trust/IVHistory.h"
#include "trust/Utf8Bytes.h"

namespace configobfuscator {

namespace {

// Look-up order.
const ConfigObfuscatorFile kLookupOrder[4] = {cClientPasswordFile, static_cast<ConfigObfuscatorFile>(-1),
                                              cRelayPasswordFile, cWebUIPasswordFile};

const TimeInterval kLockWait = TimeInterval(10LL * 1000000);

std::string Path(ConfigObfuscatorFile file)
{
    switch (static_cast<int32_t>(file)) {
    case 0:
        return BuiltInPath("/var/opt/KIVRelay/kivrelay.obf");
    case 1:
        return BuiltInPath("/var/opt/KIVWebUI/kivwebui.obf");
    case 2:
        return BuiltInPath("/var/opt/KIVClient/kivclient.obf");
    case 3:
        return BuiltInPath("/var/opt/KIVAgent/kivagent.obf");
    case -1:
        return BuiltInPath("/var/opt/KIVServer/kivserver.obf");
    default:
        return std::string();
    }
}

int32_t CacheIndex(ConfigObfuscatorFile file) { return static_cast<int32_t>(file) + 1; }

struct CachedFile {
    std::string path;  // the path it was loaded from: a changed KIV_ROOT makes it stale
    dictionary* dict = nullptr;
};

AccessLock c_lock;
CachedFile g_cache[5];

void Drop(CachedFile& cache)
{
    if (cache.dict != nullptr) iniparser_freedict(cache.dict);
    cache.dict = nullptr;
    cache.path.clear();
}

bool Exists(const std::string& path)
{
    struct stat info;
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

bool IsAscii(const std::string& text)
{
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

// A name or value in the form the file holds: US-ASCII unchanged, other text in the content encoding.
std::string Stored(const std::string& utf8)
{
    if (IsAscii(utf8)) return utf8;
    const auto* begin = reinterpret_cast<const uint8_t*>(utf8.data());
    const AutoUString<IANANamedTextEncoding> converted = Transcoder<IANANamedTextEncoding, UTF8>(
        GetYWFNamedTextEncoding())(UStringRef<UTF8>(begin, begin + utf8.size()), CharacterSet::SubstituteInvalidCharacters);
    return std::string(reinterpret_cast<const char*>(converted.begin()), converted.Ref().SizeInBytes());
}

// A text read from a file, as UTF-8.
AutoUString<UTF8> Decoded(const char* stored)
{
    const std::string text = stored != nullptr ? stored : "";
    if (IsAscii(text) && text.find('%') == std::string::npos) return UTF8FromBytes(text);
    const AutoUString<UTF8> utf8 = UnixPlatform::ToUTF8(UStringRef<Local8Bit>(text.data(), text.data() + text.size()));
    const std::string bytes = MakeString(BytesOf(utf8.Ref()));
    if (bytes.find('%') == std::string::npos) return UTF8FromBytes(bytes);
    return PercentDecodeToUTF8WithEncoding(utf8.Ref(), GetYWFNamedTextEncoding(), CharacterSet::StopOnInvalidCharacter);
}

std::string EntryKey(const UStringRef<UTF8>& key) { return Stored(MakeString(BytesOf(key))) + ":value"; }

AutoUString<UTF8> LookUp(const dictionary* dict, const UStringRef<UTF8>& key)
{
    try {
        const char* value = iniparser_getstr(dict, EntryKey(key).c_str());
        if (value != nullptr) return Decoded(value);
    } catch (...) {
        // An undecodable name or value reads as nothing.
    }
    return AutoUString<UTF8>();
}

AutoUString<UTF8> LookUpCached(ConfigObfuscatorFile file, const UStringRef<UTF8>& key)
{
    const std::string path = Path(file);
    if (key.SizeInUnits() == 0 || !Exists(path)) return AutoUString<UTF8>();
    AccessLocker locker(c_lock);
    CachedFile& cache = g_cache[CacheIndex(file)];
    if (cache.dict != nullptr && cache.path != path) Drop(cache);
    if (cache.dict == nullptr) {
        cache.dict = iniparser_load(path.c_str());
        if (cache.dict != nullptr) cache.path = path;
    }
    return cache.dict != nullptr ? LookUp(cache.dict, key) : AutoUString<UTF8>();
}

AutoUString<UTF8> LookUpFresh(ConfigObfuscatorFile file, const UStringRef<UTF8>& key)
{
    const std::string path = Path(file);
    if (key.SizeInUnits() == 0 || !Exists(path)) return AutoUString<UTF8>();
    dictionary* dict = iniparser_load(path.c_str());
    if (dict == nullptr) return AutoUString<UTF8>();
    AutoUString<UTF8> value = LookUp(dict, key);
    iniparser_freedict(dict);
    return value;
}

bool Save(const std::string& path, const dictionary* dict)
{
    struct stat old;
    const bool existed = ::stat(path.c_str(), &old) == 0;
    if (!ReplaceFileWhole(path, [dict](int fd) { return iniparser_dump_ini(dict, fd) == 0; }, {0600, true, false})) return false;
    if (existed) {
        struct stat now;
        if (::stat(path.c_str(), &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid)) {
            if (::chown(path.c_str(), old.st_uid, old.st_gid) != 0) return false;
        }
    }
    return true;
}

}  // namespace

std::string PasswordFilePath(ConfigObfuscatorFile file)
{
    const int32_t value = static_cast<int32_t>(file);
    return value >= 0 && value <= 3 ? Path(file) : std::string();
}

AutoUString<UTF8> RetrievePasswordFromFile(const UStringRef<UTF8>& key, bool fresh)
{
    for (ConfigObfuscatorFile file : kLookupOrder) {
        AutoUString<UTF8> value = fresh ? LookUpFresh(file, key) : LookUpCached(file, key);
        if (value.SizeInUnits() != 0) return value;
    }
    return AutoUString<UTF8>();
}

bool UpdatePasswordFile(ConfigObfuscatorFile file, const UStringRef<UTF8>& key, const UStringRef<UTF8>& value)
{
    const std::string path = PasswordFilePath(file);
    if (path.empty() || key.SizeInUnits() == 0) return false;
    AccessLocker locker(c_lock);
    try {
        const std::string section = Stored(MakeString(BytesOf(key)));
        const std::string entry = section + ":value";
        const std::string stored = Stored(MakeString(BytesOf(value)));
        if (!IniEntryCanBeWritten(section.c_str(), "value", stored.c_str())) return false;

        // Between processes: the change is made to the file as it is now, not to what this process read before.
        FileWriteLock lock(LockingDataLocation(FileLocationFromUTF8(path)), kLockWait);
        CachedFile& cache = g_cache[CacheIndex(file)];
        dictionary* current = Exists(path) ? iniparser_load(path.c_str()) : dictionary_new(0);
        if (current == nullptr) return false;
        Drop(cache);
        cache.dict = current;
        cache.path = path;
        iniparser_setstr(current, section.c_str(), nullptr);
        iniparser_setstr(current, entry.c_str(), stored.c_str());
        return Save(path, current);
    } catch (...) {
        return false;
    }
}

bool UpdateComponentPasswordFile(const UStringRef<UTF8>& key, const UStringRef<UTF8>& value)
{
    return UpdatePasswordFile(cRelayPasswordFile, key, value);
}

void CheckAndRewritePasswordFile(ConfigObfuscatorFile file, const Transformation& transformation)
{
    const std::string path = PasswordFilePath(file);
    if (path.empty() || !Exists(path)) return;
    dictionary* dict = iniparser_load(path.c_str());
    if (dict == nullptr) return;
    try {
        for (int32_t i = 0; i < dict->n; ++i) {
            if (dict->key[i] == nullptr) continue;
            const AutoUString<UTF8> value = Decoded(dict->val[i]);
            const AutoUString<UTF8> replacement = transformation(value.Ref());
            if (replacement.SizeInUnits() == 0) continue;
            std::string name = MakeString(BytesOf(Decoded(dict->key[i]).Ref()));
            const size_t cut = name.rfind(":value");
            if (cut != std::string::npos) name.erase(cut);
            UpdatePasswordFile(file, UTF8FromBytes(name).Ref(), replacement.Ref());
        }
    } catch (...) {
        iniparser_freedict(dict);
        throw;
    }
    iniparser_freedict(dict);
}

bool ExistsObfuscatorFile(ConfigObfuscatorFile file)
{
    const int32_t value = static_cast<int32_t>(file);
    return value >= 0 && value <= 2 && Exists(Path(file));
}

bool ExistClientObfuscatedKey(const UStringRef<UTF8>& key)
{
    return LookUpFresh(cClientPasswordFile, key).SizeInUnits() != 0;
}

void PurgeKeySourceHistory() { PurgeIVHistory(); }

void FixPermissionsOfSecuritySetup()
{
    FixPermissionOfSaltFiles();
    FixPermissionOfIVHistoryFiles();
}

}  // namespace configobfuscator
