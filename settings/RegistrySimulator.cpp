#include "settings/RegistrySimulator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "core/AsciiNumerals.h"
#include "platform/SharedAccessLock.h"
#include "platform/BuiltInLocation.h"
#include "settings/ClientObfSettingMapping.h"
#include "settings/FileChangeWatch.h"
#include "settings/ProtectedSecrets.h"
#include "platform/DurableWrite.h"
#include "text/MakeUString.h"
#include "text/PercentCoding.h"
#include "text/UStringRefIgnoringCase.h"
#include "text/time/TimeInterval.h"

namespace {

constexpr int32_t kFileCount = 6;
constexpr int32_t kClientFile = 0;
constexpr int32_t kRelayFile = 1;
constexpr int32_t kRanks[kFileCount] = {0, 1, 4, 2, 3, 3};
constexpr int64_t kMaxDefaultFileSize = 16 * 1024 * 1024;
// A settings file replaced keeps its permission bits; a new one is readable by the owner's group, whatever the umask.
const DurableWriteOptions kSettingsFile{0640, true, false};

struct ConfigFile {
    std::string path;  // the path that was parsed
    dictionary* dict = nullptr;
    ConfigFileStamp stamp;
};

struct Store {
    SharedAccessLock lock;
    std::atomic<bool> parsed{false};
    // Counts parses and changes: raised with the lock held alone, before it is let go. Equal generations mean
    // equal dictionaries.
    std::atomic<uint64_t> generation{0};
    ConfigFile files[kFileCount];
};

constexpr size_t kMaxRememberedReads = 256;

// How long a read scope trusts its examination of the files: a request that runs long (an upload, a
// connection handed on) still sees a change made on disk meanwhile.
const int64_t kScopeTrustMicroseconds = TimeInterval::Second().Microseconds();

// The clock of that trust, read at every read of a scope: a coarse one (a few milliseconds) is close enough for
// a second and costs a fraction of the precise one.
int64_t CoarseMicroseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

struct RememberedRead {
    bool found = false;
    bool fromClientFile = false;
    AutoUString<UTF8> value;
};

// The calling thread's read scope: how deep, the generation its last examination of the files found, and the
// answers it had at a generation (kept from scope to scope while the generation holds).
struct ThreadReadScope {
    int depth = 0;
    bool examined = false;
    int64_t examinedAt = 0;  // CoarseMicroseconds
    uint64_t generation = 0;
    uint64_t rememberedGeneration = 0;
    std::unordered_map<std::string, RememberedRead> remembered;
    std::string key;  // reused for every remembered read, so that a known one allocates nothing
    uint64_t lookups = 0;

    // The files were found as the store holds them at generation, looked at from `at` on: the scope's reads may
    // trust that generation for a while (outside a scope nothing is trusted).
    void Examined(int64_t at, uint64_t storeGeneration)
    {
        examined = depth > 0;
        examinedAt = at;
        generation = storeGeneration;
    }
};

thread_local ThreadReadScope tReadScope;

// Never destroyed: threads that still read settings while the process exits find it whole.
Store& TheStore()
{
    static Store* const store = new Store();
    return *store;
}

std::string Std(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

AutoUString<UTF8> Text(const char* text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text);
    return MakeUString(UStringRef<UTF8>(begin, begin + std::strlen(text)));
}

UStringRef<UTF8> View(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

std::string EncodedSection(const UStringRef<UTF8>& keyPath)
{
    return Std(PercentEncodeUTF8(keyPath, SafeByteSet()).Ref());
}

std::string SettingKey(const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry)
{
    return EncodedSection(keyPath) + ":" + Std(entry);
}

bool ReadWholeFile(const std::string& path, std::string& content)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxDefaultFileSize;
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        content.append(buffer, static_cast<size_t>(n));
        if (static_cast<int64_t>(content.size()) > kMaxDefaultFileSize) ok = false;
    }
    ::close(fd);
    return ok;
}

bool WriteAllBytes(int fd, const std::string& content)
{
    const char* p = content.data();
    size_t left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// The relay's file is created from its ".default" copy when it is missing.
void EnsureRequiredFileExists(const std::string& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) == 0) return;
    const std::string defaultPath = path + ".default";
    if (::stat(defaultPath.c_str(), &info) != 0) {
        std::fprintf(stderr, "No default config file found: %s\n", defaultPath.c_str());
        return;
    }
    std::string content;
    if (!ReadWholeFile(defaultPath, content) ||
        !ReplaceFileWhole(path, [&content](int fd) { return WriteAllBytes(fd, content); }, kSettingsFile)) {
        std::fprintf(stderr, "Error copying default config file\n");
    }
}

// The settings files that were there but could not be read at their last parse, with the error of the open.
std::mutex gUnreadableMutex;
std::unordered_map<std::string, int> gUnreadable;

void RecordUnreadable(const std::string& path, int error)
{
    const std::lock_guard<std::mutex> lock(gUnreadableMutex);
    gUnreadable[path] = error;
}

bool IsUnreadable(const std::string& path)
{
    const std::lock_guard<std::mutex> lock(gUnreadableMutex);
    return gUnreadable.count(path) != 0;
}

void ForgetUnreadable(const std::string& path)
{
    const std::lock_guard<std::mutex> lock(gUnreadableMutex);
    gUnreadable.erase(path);
}

void Forget(ConfigFile& file)
{
    iniparser_freedict(file.dict);
    file.dict = nullptr;
    file.stamp = ConfigFileStamp();
}

bool LoadFile(int32_t position, bool required)
{
    ConfigFile& file = TheStore().files[position];
    const std::string path = ConfigFilePath(position);
    if (path.empty()) {
        Forget(file);
        file.path.clear();
        return true;
    }
    if (required) EnsureRequiredFileExists(path);
    const ConfigFileStamp now = ReadConfigFileStamp(path);
    if (!now.present) {
        Forget(file);
        file.path = path;
        if (required) {
            std::perror(("Could not find config file '" + path + "'").c_str());
            return false;
        }
        return true;
    }
    if (now != file.stamp || path != file.path || file.dict == nullptr) {
        dictionary* const loaded = iniparser_load(path.c_str());
        if (loaded == nullptr) {
            // There but not readable now (no descriptor left, no permission): what was read before stays, so
            // that its settings are not taken for missing ones, and the stamp is left so that the next parse
            // tries again.
            const int error = errno;
            if (path != file.path) Forget(file);
            file.path = path;
            RecordUnreadable(path, error);
            return true;
        }
        Forget(file);
        file.path = path;
        file.stamp = now;
        file.dict = loaded;
        ForgetUnreadable(path);
    }
    return true;
}

void LoadAll()
{
    Store& store = TheStore();
    ++store.generation;
    if (!LoadFile(0, false)) return;
    if (!LoadFile(1, true)) return;
    if (!LoadFile(2, false)) return;
    if (store.files[kRelayFile].dict == nullptr) {
        if (!LoadFile(3, false)) return;
    } else {
        Forget(store.files[3]);
    }
    if (!LoadFile(4, false)) return;
    LoadFile(5, false);
}

// After a failed write the relay's dictionary may hold what the disk does not: read it again.
void InvalidateRelayFile()
{
    Store& store = TheStore();
    store.files[kRelayFile].stamp = ConfigFileStamp();
    store.files[kRelayFile].path.clear();
    store.parsed = false;
    ++store.generation;
}

bool IsDatedEntry(const UStringRef<UTF8>& entry)
{
    return EqualIgnoringCase(entry, U8("value")) || EqualIgnoringCase(entry, U8("effective date"));
}

// First file in position order holding a value for the key, or -1.
int32_t FirstFileWith(const std::string& key)
{
    const Store& store = TheStore();
    for (int32_t i = 0; i < kFileCount; ++i) {
        if (store.files[i].dict != nullptr && dictionary_get(store.files[i].dict, key.c_str()) != nullptr) return i;
    }
    return -1;
}

bool Lookup(const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry, AutoUString<UTF8>& value,
            bool* fromClientFile)
{
    const Store& store = TheStore();
    if (!IsDatedEntry(entry)) {
        const std::string key = SettingKey(keyPath, entry);
        const int32_t i = FirstFileWith(key);
        if (i < 0) return false;
        value = Text(dictionary_get(store.files[i].dict, key.c_str()));
        if (fromClientFile != nullptr) *fromClientFile = i == kClientFile;
        return true;
    }
    const UStringRef<UTF8> other = EqualIgnoringCase(entry, U8("value")) ? U8("effective date") : U8("value");
    const int32_t mine = FirstFileWith(SettingKey(keyPath, entry));
    const int32_t theirs = FirstFileWith(SettingKey(keyPath, other));
    const int32_t myRank = mine < 0 ? 99 : kRanks[mine];
    const int32_t theirRank = theirs < 0 ? 99 : kRanks[theirs];
    if (mine < 0 || myRank > theirRank) return false;
    value = Text(dictionary_get(store.files[mine].dict, SettingKey(keyPath, entry).c_str()));
    if (fromClientFile != nullptr) *fromClientFile = myRank == 0;
    return true;
}

// Stores (or, with a null value, deletes) the setting in the relay's dictionary and writes the file.
bool StoreAndWrite(const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry, const std::string* value)
{
    Store& store = TheStore();
    dictionary* const d = store.files[kRelayFile].dict;
    // A file that could not be read again may hold changes the dictionary lacks: not written over.
    if (d == nullptr || IsUnreadable(store.files[kRelayFile].path)) return false;
    const std::string section = EncodedSection(keyPath);
    const std::string name = Std(entry);
    if (value != nullptr && !IniEntryCanBeWritten(section.c_str(), name.c_str(), value->c_str())) return false;
    if (value != nullptr && value->find('\0') != std::string::npos) return false;
    if (!iniparser_find_entry(d, section.c_str())) dictionary_set(d, section.c_str(), nullptr);
    const std::string key = section + ":" + name;
    dictionary_set(d, key.c_str(), value != nullptr ? value->c_str() : nullptr);
    ++store.generation;
    if (dump_config_file(d, store.files[kRelayFile].path)) return true;
    InvalidateRelayFile();
    return false;
}

bool SetOrDelete(const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry, const UStringRef<UTF8>* value)
{
    ReparseConfigFile();
    Store& store = TheStore();
    std::string text = value != nullptr ? Std(*value) : std::string();
    if (value != nullptr) {
        const AutoUString<UTF8> secret = ProtectedSettingName(keyPath, entry);
        if (secret.SizeInUnits() != 0) {
            {
                // Nothing goes to the password file unless the settings file can take the empty value after it.
                ExclusiveAccessLocker locker(store.lock);
                if (store.files[kRelayFile].dict == nullptr) return false;
                if (!IniEntryCanBeWritten(EncodedSection(keyPath).c_str(), Std(entry).c_str(), "")) return false;
            }
            // Outside the store lock: the protected-secrets layer has locks of its own.
            if (!StoreProtectedSetting(ClientObfSettingMapping::The().GetObfKeyName(secret.Ref()), *value)) {
                return false;
            }
            text.clear();
        }
    }
    ExclusiveAccessLocker locker(store.lock);
    try {
        ReparseConfigFile();
        return StoreAndWrite(keyPath, entry, value != nullptr ? &text : nullptr);
    } catch (...) {
        InvalidateRelayFile();
        return false;
    }
}

}  // namespace

std::string UnreadableConfigFiles()
{
    const std::lock_guard<std::mutex> lock(gUnreadableMutex);
    std::string text;
    for (const auto& file : gUnreadable) {
        if (!text.empty()) text += "; ";
        text += file.first + ": " + std::strerror(file.second);
    }
    return text;
}

bool operator==(const ConfigFileStamp& a, const ConfigFileStamp& b)
{
    return a.present == b.present && a.modificationNanoseconds == b.modificationNanoseconds && a.inode == b.inode &&
           a.device == b.device && a.size == b.size;
}

ConfigFileStamp ReadConfigFileStamp(const std::string& path)
{
    ConfigFileStamp stamp;
    struct stat info;
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return stamp;
    stamp.present = true;
    stamp.modificationNanoseconds = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    stamp.inode = info.st_ino;
    stamp.device = info.st_dev;
    stamp.size = info.st_size;
    return stamp;
}

std::string ConfigFilePath(int32_t position)
{
    switch (position) {
    case 0: return BuiltInPath("/var/opt/KIVClient/kivclient.config");
    case 1: return BuiltInPath("/var/opt/KIVRelay/kivrelay.config");
    default: return std::string();
    }
}

namespace {

// What the file system says about every settings file now. Taken before the store lock, or every reader on
// every thread would queue behind the others' stat calls; the comparison is made under the lock.
struct ConfigFilesSeen {
    const std::string* paths = nullptr;  // the calling thread's, see CurrentConfigFilePaths
    ConfigFileStamp stamps[kFileCount];
};

// The settings file paths follow KIV_ROOT alone (ConfigFilePath): each thread builds them again only when its
// text changed, not at every examination.
struct ThreadConfigPaths {
    bool known = false;
    bool rooted = false;
    std::string root;
    std::string paths[kFileCount];
    // What the last status call on each file found, and the file's watch mark taken before it (see
    // FileChangeWatch): while the mark stands the file is as that call found it.
    uint64_t marks[kFileCount] = {};
    ConfigFileStamp stamps[kFileCount];
    uint64_t statusCalls = 0;
};

thread_local ThreadConfigPaths tConfigPaths;

const std::string* CurrentConfigFilePaths()
{
    ThreadConfigPaths& current = tConfigPaths;
    const char* root = std::getenv("KIV_ROOT");
    if (!current.known || current.rooted != (root != nullptr) || (root != nullptr && current.root != root)) {
        current.known = true;
        current.rooted = root != nullptr;
        current.root = root != nullptr ? root : "";
        for (int32_t i = 0; i < kFileCount; ++i) current.paths[i] = ConfigFilePath(i);
    }
    return current.paths;
}

ConfigFilesSeen ExamineConfigFiles()
{
    ConfigFilesSeen seen;
    seen.paths = CurrentConfigFilePaths();
    ThreadConfigPaths& last = tConfigPaths;
    // Marked before any file is looked at: a change made after the marks gives a file a new one.
    uint64_t marks[kFileCount];
    FileChangeWatch::Marks(seen.paths, kFileCount, marks);
    for (int32_t i = 0; i < kFileCount; ++i) {
        if (seen.paths[i].empty()) continue;
        if (marks[i] != 0 && marks[i] == last.marks[i]) {
            seen.stamps[i] = last.stamps[i];
            continue;
        }
        seen.stamps[i] = ReadConfigFileStamp(seen.paths[i]);
        ++last.statusCalls;
        last.marks[i] = marks[i];
        last.stamps[i] = seen.stamps[i];
    }
    return seen;
}

// The caller holds the store lock, shared or alone.
bool IsAsParsed(const ConfigFilesSeen& seen)
{
    const Store& store = TheStore();
    if (!store.parsed) return false;
    for (int32_t i = 0; i < kFileCount; ++i) {
        const ConfigFile& file = store.files[i];
        // A changed KIV_ROOT names other files: those are new.
        if (seen.paths[i] != file.path && (!seen.paths[i].empty() || file.stamp.present)) return false;
        if (seen.stamps[i].present ? seen.stamps[i] != file.stamp : file.stamp.present) return false;
    }
    return true;
}

// The caller holds the store lock alone.
void ReparseIfChanged(const ConfigFilesSeen& seen)
{
    Store& store = TheStore();
    if (IsAsParsed(seen)) return;
    store.parsed = true;
    LoadAll();
}

bool LookupOrNothing(const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry, AutoUString<UTF8>& value,
                     bool* fromClientFile)
{
    value = AutoUString<UTF8>();
    ++tReadScope.lookups;
    try {
        return Lookup(keyPath, entry, value, fromClientFile);
    } catch (...) {
        value = AutoUString<UTF8>();
        return false;
    }
}

}  // namespace

void ReparseConfigFile()
{
    const ConfigFilesSeen seen = ExamineConfigFiles();
    {
        SharedAccessLocker reader(TheStore().lock);
        if (IsAsParsed(seen)) return;
    }
    ExclusiveAccessLocker locker(TheStore().lock);
    ReparseIfChanged(seen);
}

void SetConfigFileToReparse()
{
    Store& store = TheStore();
    ExclusiveAccessLocker locker(store.lock);
    if (AnyConfigIsNewer()) {
        store.parsed = false;
        ++store.generation;
    }
}

bool AnyConfigIsNewer()
{
    Store& store = TheStore();
    SharedAccessLocker reader(store.lock);
    for (int32_t i = 0; i < kFileCount; ++i) {
        const std::string path = ConfigFilePath(i);
        // A changed KIV_ROOT names other files: those are new.
        if (path != store.files[i].path && (!path.empty() || store.files[i].stamp.present)) return true;
        if (ConfigFileIsNewer(path, store.files[i].stamp)) return true;
    }
    return false;
}

bool ConfigFileIsNewer(const std::string& path, const ConfigFileStamp& recorded)
{
    const ConfigFileStamp now = ReadConfigFileStamp(path);
    if (!now.present) return recorded.present;
    return now != recorded;
}

Instant GetLastConfigParsedTime()
{
    Store& store = TheStore();
    SharedAccessLocker reader(store.lock);
    int64_t latest = 0;
    for (const ConfigFile& file : store.files) {
        if (!file.stamp.present) continue;
        // Whole seconds, as the file layer reports modification times.
        const int64_t us = file.stamp.modificationNanoseconds / 1000000000 * 1000000;
        if (us > latest) latest = us;
    }
    return Instant(latest);
}

const ByteSet& SafeByteSet()
{
    static const ByteSet set = [] {
        ByteSet s;
        for (unsigned char c = 'a'; c <= 'z'; ++c) s.Add(c);
        for (unsigned char c = 'A'; c <= 'Z'; ++c) s.Add(c);
        for (unsigned char c = '0'; c <= '9'; ++c) s.Add(c);
        for (unsigned char c : {'_', ' ', '-', '[', '\\', ']'}) s.Add(c);
        return s;
    }();
    return set;
}

namespace {

// A read in a scope whose examination of the files found the store at scope.generation: the answer remembered
// from that generation, or one looked up and remembered. False in answered when the store changed since.
bool ReadRemembering(ThreadReadScope& scope, const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry,
                     AutoUString<UTF8>& value, bool* fromClientFile, bool& answered)
{
    Store& store = TheStore();
    answered = true;
    if (scope.rememberedGeneration != scope.generation) {
        scope.remembered.clear();
        scope.rememberedGeneration = scope.generation;
    }
    // The length in front keeps ("a", "bc") and ("ab", "c") apart.
    std::string& key = scope.key;
    const uint32_t pathSize = static_cast<uint32_t>(keyPath.SizeInUnits());
    key.assign(reinterpret_cast<const char*>(&pathSize), sizeof pathSize);
    key.append(reinterpret_cast<const char*>(keyPath.begin()), keyPath.SizeInUnits());
    key.append(reinterpret_cast<const char*>(entry.begin()), entry.SizeInUnits());
    const auto known = scope.remembered.find(key);
    if (known != scope.remembered.end()) {
        value = MakeUString(known->second.value.Ref());
        if (known->second.found && fromClientFile != nullptr) *fromClientFile = known->second.fromClientFile;
        return known->second.found;
    }
    SharedAccessLocker reader(store.lock);
    if (store.generation.load() != scope.generation) {
        answered = false;
        return false;
    }
    bool fromClient = false;
    const bool found = LookupOrNothing(keyPath, entry, value, &fromClient);
    if (scope.remembered.size() >= kMaxRememberedReads) scope.remembered.clear();
    scope.remembered[key] = RememberedRead{found, fromClient, MakeUString(value.Ref())};
    if (found && fromClientFile != nullptr) *fromClientFile = fromClient;
    return found;
}

}  // namespace

bool GetRegString(int32_t, const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry, AutoUString<UTF8>& value,
                  bool* fromClientFile)
{
    // The most frequent call of the store: readers share the lock while the files are as parsed; only a
    // changed file makes one thread take it alone to parse again. In a read scope that has examined the files,
    // an unchanged generation stands for the examination, and answers are remembered from one scope to the
    // next while the generation holds (the first read of each scope examines the files again).
    Store& store = TheStore();
    ThreadReadScope& scope = tReadScope;
    bool answered = false;
    if (scope.depth > 0 && scope.examined && store.generation.load() == scope.generation && store.parsed &&
        CoarseMicroseconds() - scope.examinedAt < kScopeTrustMicroseconds) {
        const bool found = ReadRemembering(scope, keyPath, entry, value, fromClientFile, answered);
        if (answered) return found;
    }
    // Taken before the files are examined: the trust never outlasts a second from what was seen.
    const int64_t examined = CoarseMicroseconds();
    const ConfigFilesSeen seen = ExamineConfigFiles();
    bool asParsed = false;
    {
        SharedAccessLocker reader(store.lock);
        asParsed = IsAsParsed(seen);
        if (asParsed) {
            scope.Examined(examined, store.generation.load());
            if (!scope.examined) return LookupOrNothing(keyPath, entry, value, fromClientFile);
        }
    }
    if (asParsed) {
        const bool found = ReadRemembering(scope, keyPath, entry, value, fromClientFile, answered);
        if (answered) return found;
    }
    {
        ExclusiveAccessLocker locker(store.lock);
        ReparseIfChanged(seen);
        scope.Examined(examined, store.generation.load());
        if (!scope.examined) return LookupOrNothing(keyPath, entry, value, fromClientFile);
    }
    // In a scope the answer after a new parse is remembered like any other; should the store change again
    // meanwhile, it is read as it is then.
    const bool found = ReadRemembering(scope, keyPath, entry, value, fromClientFile, answered);
    if (answered) return found;
    SharedAccessLocker reader(store.lock);
    return LookupOrNothing(keyPath, entry, value, fromClientFile);
}

SettingsReadScope::SettingsReadScope() { ++tReadScope.depth; }

uint64_t SettingsLookupsOnThisThread() { return tReadScope.lookups; }

uint64_t SettingsFileStatusCallsOnThisThread() { return tConfigPaths.statusCalls; }

uint64_t TrustedReadGeneration()
{
    const Store& store = TheStore();
    const ThreadReadScope& scope = tReadScope;
    if (scope.depth > 0 && scope.examined && store.parsed && store.generation.load() == scope.generation &&
        CoarseMicroseconds() - scope.examinedAt < kScopeTrustMicroseconds)
        return scope.generation;
    return 0;
}

uint64_t ExaminedReadGeneration()
{
    const uint64_t trusted = TrustedReadGeneration();
    ThreadReadScope& scope = tReadScope;
    if (trusted != 0 || scope.depth == 0) return trusted;
    // The examination the scope's first read would make, made now: what is kept at the generation it finds is
    // then answered without that read.
    Store& store = TheStore();
    const int64_t examined = CoarseMicroseconds();
    const ConfigFilesSeen seen = ExamineConfigFiles();
    bool asParsed = false;
    {
        SharedAccessLocker reader(store.lock);
        asParsed = IsAsParsed(seen);
        if (asParsed) {
            scope.Examined(examined, store.generation.load());
        }
    }
    if (!asParsed) {
        ExclusiveAccessLocker locker(store.lock);
        ReparseIfChanged(seen);
        scope.Examined(examined, store.generation.load());
    }
    return TrustedReadGeneration();
}

SettingsReadScope::~SettingsReadScope()
{
    if (--tReadScope.depth == 0) tReadScope.examined = false;
}

namespace {

template <class T>
bool GetNumber(const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry, T& value)
{
    AutoUString<UTF8> text;
    if (!GetRegString(0, keyPath, entry, text)) return false;
    const auto* begin = reinterpret_cast<const unsigned char*>(text.begin());
    return TryReadAsciiDecimalNumeral(ConstData(begin, begin + text.SizeInUnits()), value) ==
           ReadNumeralResult::success;
}

UStringRef<UTF8> NumeralView(const ConstData& digits)
{
    return UStringRef<UTF8>(reinterpret_cast<const uint8_t*>(digits.begin()),
                            reinterpret_cast<const uint8_t*>(digits.end()));
}

}  // namespace

bool GetRegUint32(int32_t, const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry, uint32_t& value)
{
    return GetNumber(keyPath, entry, value);
}

bool GetRegInt64(int32_t, const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry, int64_t& value)
{
    return GetNumber(keyPath, entry, value);
}

bool GetRegUint64(int32_t, const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry, uint64_t& value)
{
    return GetNumber(keyPath, entry, value);
}

bool SetRegString(int32_t, const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry,
                  const UStringRef<UTF8>& value)
{
    return SetOrDelete(keyPath, entry, &value);
}

bool SetRegUint32(int32_t kind, const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry, uint32_t value)
{
    const auto digits = MakeAsciiDecimalNumeral(value);
    return SetRegString(kind, keyPath, entry, NumeralView(digits));
}

bool SetRegInt64(int32_t kind, const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry, int64_t value)
{
    const auto digits = MakeAsciiSignedDecimalNumeral64(value);
    return SetRegString(kind, keyPath, entry, NumeralView(digits));
}

bool SetRegUint64(int32_t kind, const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry, uint64_t value)
{
    const auto digits = MakeAsciiDecimalNumeral64(value);
    return SetRegString(kind, keyPath, entry, NumeralView(digits));
}

bool DeleteRegString(int32_t, const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry)
{
    return SetOrDelete(keyPath, entry, nullptr);
}

bool DeleteRegSection(int32_t, const UStringRef<UTF8>& keyPath)
{
    ReparseConfigFile();
    Store& store = TheStore();
    ExclusiveAccessLocker locker(store.lock);
    dictionary* const d = store.files[kRelayFile].dict;
    if (d == nullptr) return false;
    try {
        ++store.generation;
        DeleteRegSectionInternal(d, EncodedSection(keyPath).c_str());
        if (!dump_config_file(d, store.files[kRelayFile].path)) {
            InvalidateRelayFile();
            return false;
        }
    } catch (...) {
        InvalidateRelayFile();
        return false;
    }
    SetConfigFileToReparse();
    return true;
}

RegStringBulkDeleter::RegStringBulkDeleter()
{
    TheStore().lock.Lock();
    try {
        ReparseConfigFile();
    } catch (...) {
        TheStore().lock.Unlock();
        throw;
    }
}

RegStringBulkDeleter::~RegStringBulkDeleter()
{
    Store& store = TheStore();
    dictionary* const d = store.files[kRelayFile].dict;
    if (d != nullptr && m_changed) {
        try {
            if (!dump_config_file(d, store.files[kRelayFile].path)) InvalidateRelayFile();
        } catch (...) {
            InvalidateRelayFile();
        }
    }
    store.lock.Unlock();
}

bool RegStringBulkDeleter::DeleteRegStringBulk(int32_t, const UStringRef<UTF8>& keyPath,
                                               const UStringRef<UTF8>& entry)
{
    dictionary* const d = TheStore().files[kRelayFile].dict;
    if (d == nullptr) return false;
    const std::string section = EncodedSection(keyPath);
    if (!iniparser_find_entry(d, section.c_str())) dictionary_set(d, section.c_str(), nullptr);
    dictionary_set(d, (section + ":" + Std(entry)).c_str(), nullptr);
    ++TheStore().generation;
    m_changed = true;
    return true;
}

bool RegKeyExists(int32_t, const UStringRef<UTF8>& keyPath)
{
    ReparseConfigFile();
    Store& store = TheStore();
    SharedAccessLocker reader(store.lock);
    const std::string section = EncodedSection(keyPath);
    for (const ConfigFile& file : store.files) {
        if (file.dict != nullptr && iniparser_find_entry(file.dict, section.c_str())) return true;
    }
    return false;
}

bool RegKeyClientExists(const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry)
{
    Store& store = TheStore();
    SharedAccessLocker reader(store.lock);
    try {
        const dictionary* d = store.files[kClientFile].dict;
        return d != nullptr && dictionary_get(d, SettingKey(keyPath, entry).c_str()) != nullptr;
    } catch (...) {
        return false;
    }
}

bool RegKeyForComponentExists(const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry,
                              AutoUString<UTF8>& value)
{
    Store& store = TheStore();
    SharedAccessLocker reader(store.lock);
    value = AutoUString<UTF8>();
    try {
        const dictionary* d = store.files[kRelayFile].dict;
        const char* found = d != nullptr ? dictionary_get(d, SettingKey(keyPath, entry).c_str()) : nullptr;
        if (found == nullptr) return false;
        value = Text(found);
        return true;
    } catch (...) {
        value = AutoUString<UTF8>();
        return false;
    }
}

bool GetRegNextSectionName(int32_t& handle, AutoUString<UTF8>& name)
{
    ReparseConfigFile();
    Store& store = TheStore();
    SharedAccessLocker reader(store.lock);
    const dictionary* sequence[4] = {
        store.files[kClientFile].dict,
        store.files[kRelayFile].dict != nullptr ? store.files[kRelayFile].dict : store.files[3].dict,
        store.files[4].dict,
        store.files[2].dict,
    };
    int64_t base = 0;
    for (const dictionary* d : sequence) {
        if (d == nullptr) continue;
        const int64_t local = static_cast<int64_t>(handle) - base;
        if (local < d->n - 1) {
            const int32_t index = iniparser_getnextsection(d, local < -1 ? -1 : static_cast<int32_t>(local));
            if (index >= 0) {
                handle = static_cast<int32_t>(base + index);
                name = PercentDecodeUTF8(Text(d->key[index]).Ref());
                return true;
            }
        }
        base += d->n;
    }
    return false;
}

bool dump_config_file(const dictionary* d, const std::string& path)
{
    if (d == nullptr || path.empty()) return false;
    return ReplaceFileWhole(path, [d](int fd) { return iniparser_dump_ini(d, fd) == 0; }, kSettingsFile);
}

int32_t DeleteRegSectionInternal(dictionary* d, const char* encodedSection)
{
    if (d == nullptr || encodedSection == nullptr) return -1;
    const size_t length = std::strlen(encodedSection);
    for (int32_t i = 0; i < d->n; ++i) {
        const char* key = d->key[i];
        if (std::strlen(key) > length && key[length] == ':' &&
            EqualIgnoringCase(View(std::string(key, length)), View(std::string(encodedSection)))) {
            std::free(d->val[i]);
            d->val[i] = nullptr;
        }
    }
    return 0;
}
