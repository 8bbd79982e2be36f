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
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "core/AsciiNumerals.h"
#include "platform/SharedAccessLock.h"
#include "platform/BuiltInLocation.h"
#include "settings/ClientObfSettingMapping.h"
#include "platform/FileChangeWatch.h"
#include "settings/ProtectedSecrets.h"
#include "settings/SettingsSnapshot.h"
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

// A published snapshot with what its look needs: the paths it was parsed from (and the path looked at beside
// them, last), made under the KIV_ROOT text named, and the files' stamps then.
struct Published {
    std::shared_ptr<const SettingsSnapshot> snapshot;
    bool rooted = false;
    std::string root;
    std::string paths[kFileCount + 1];
    ConfigFileStamp stamps[kFileCount];
};

struct Store {
    SharedAccessLock lock;
    std::atomic<bool> parsed{false};
    // Counts parses and changes: raised with the lock held alone, before it is let go.
    std::atomic<uint64_t> generation{0};
    ConfigFile files[kFileCount];

    // What readers take, published with the lock held alone after every parse and write; its generation beside
    // it, so that a reader sees a newer one without taking the pointer.
    std::mutex publishing;
    Published published;  // under publishing
    std::atomic<uint64_t> publishedGeneration{0};
    // Under publishing: the watch marks under which each file was last found as the published snapshot has it
    // (0: examine the file at the next look).
    uint64_t confirmed[kFileCount] = {};
    std::string beside;  // under publishing: the path looked at beside the files, which every record takes
};

// How long a read scope keeps its snapshot without another look: a request that runs long (an upload, a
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

// The calling thread's read scope: how deep, and the snapshot it holds with what its look saw beside it.
struct ThreadReadScope {
    int depth = 0;
    std::shared_ptr<const SettingsSnapshot> snapshot;
    int64_t lookedAt = 0;  // CoarseMicroseconds, taken before the look
    std::string besidePath;
    uint64_t besideMark = 0;
    uint64_t looks = 0;
    uint64_t statusCalls = 0;
};

thread_local ThreadReadScope tReadScope;

void Publish(bool written);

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
    if (dump_config_file(d, store.files[kRelayFile].path)) {
        Publish(true);
        return true;
    }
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
    std::string paths[kFileCount];
    ConfigFileStamp stamps[kFileCount];
};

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

std::string LowerAscii(const char* text)
{
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// Builds the snapshot of the dictionaries as they are and publishes it. After a write the other files stay
// confirmed under their marks; after a parse none is (the look that parsed confirms them). The caller holds the
// store lock alone.
void Publish(bool written)
{
    Store& store = TheStore();
    // Each key's first value in position order; within a file the first entry of a name is the one it answers
    // with, even when it has no value.
    struct First {
        int32_t file;
        const char* value;
    };
    std::unordered_map<std::string, First> first;
    std::unordered_set<std::string> named;
    for (int32_t i = 0; i < kFileCount; ++i) {
        const dictionary* d = store.files[i].dict;
        if (d == nullptr) continue;
        named.clear();
        for (int32_t k = 0; k < d->n; ++k) {
            if (d->key[k] == nullptr) continue;
            std::string key = LowerAscii(d->key[k]);
            if (key.find(':') == std::string::npos || !named.insert(key).second || d->val[k] == nullptr) continue;
            first.emplace(std::move(key), First{i, d->val[k]});
        }
    }
    std::unordered_map<std::string, SettingsSnapshot::Answer> answers;
    answers.reserve(first.size());
    for (const auto& item : first) {
        const std::string& key = item.first;
        // An encoded key path holds no ':': the entry is what follows the first.
        const size_t colon = key.find(':');
        const std::string entry = key.substr(colon + 1);
        const int32_t myRank = kRanks[item.second.file];
        if (entry == "value" || entry == "effective date") {
            // The two entries of a dated setting come from the best-ranked file holding either.
            const auto theirs = first.find(key.substr(0, colon + 1) + (entry == "value" ? "effective date" : "value"));
            const int32_t theirRank = theirs == first.end() ? 99 : kRanks[theirs->second.file];
            if (myRank > theirRank) continue;
        }
        answers.emplace(key, SettingsSnapshot::Answer{item.second.value, myRank == 0});
    }
    const uint64_t generation = ++store.generation;
    auto snapshot = std::make_shared<const SettingsSnapshot>(generation, std::move(answers));
    const char* root = std::getenv("KIV_ROOT");
    const std::lock_guard<std::mutex> lock(store.publishing);
    Published& published = store.published;
    published.snapshot = std::move(snapshot);
    published.rooted = root != nullptr;
    published.root = root != nullptr ? root : "";
    for (int32_t i = 0; i < kFileCount; ++i) {
        // A file whose path was forgot (a failed write) is parsed again at the next look: the path it will have.
        published.paths[i] = store.files[i].path.empty() ? ConfigFilePath(i) : store.files[i].path;
        published.stamps[i] = store.files[i].stamp;
    }
    published.paths[kFileCount] = store.beside;
    for (int32_t i = 0; i < kFileCount; ++i)
        if (!written || i == kRelayFile) store.confirmed[i] = 0;
    store.publishedGeneration.store(generation);
}

// The caller holds the store lock alone.
void ReparseIfChanged(const ConfigFilesSeen& seen)
{
    Store& store = TheStore();
    if (IsAsParsed(seen) && store.publishedGeneration.load() != 0) return;
    store.parsed = true;
    LoadAll();
    Publish(false);
}

// Whether the published record names the files the settings paths name now.
bool SameRoot(const Published& published)
{
    const char* root = std::getenv("KIV_ROOT");
    return published.rooted == (root != nullptr) && (root == nullptr || published.root == root);
}

// One look at the settings files (and the path beside them) through the change watch: the published snapshot
// when every file is as it has it, else the one published after parsing them again.
std::shared_ptr<const SettingsSnapshot> Look(std::string* besidePath, uint64_t* besideMark)
{
    Store& store = TheStore();
    ++tReadScope.looks;
    std::shared_ptr<const SettingsSnapshot> snapshot;
    uint64_t confirmed[kFileCount];
    uint64_t marks[kFileCount + 1];
    ConfigFileStamp published[kFileCount];
    ConfigFilesSeen seen;
    bool usable = false;
    {
        // Held over the marks, so that the published paths are asked without a copy: the watch's poll is one at a
        // time anyway.
        const std::lock_guard<std::mutex> lock(store.publishing);
        snapshot = store.published.snapshot;
        const bool same = snapshot != nullptr && SameRoot(store.published);
        std::string fresh[kFileCount + 1];
        if (!same) {
            for (int32_t i = 0; i < kFileCount; ++i) fresh[i] = ConfigFilePath(i);
            fresh[kFileCount] = store.beside;
        }
        const std::string* paths = same ? store.published.paths : fresh;
        // Marked before any file is looked at: a change made after the marks gives a file a new one.
        FileChangeWatch::Marks(paths, kFileCount + 1, marks);
        if (besidePath != nullptr) {
            if (*besidePath != paths[kFileCount]) *besidePath = paths[kFileCount];
            *besideMark = marks[kFileCount];
        }
        usable = same && store.parsed && snapshot->Generation() == store.publishedGeneration.load();
        for (int32_t i = 0; i < kFileCount; ++i) {
            confirmed[i] = store.confirmed[i];
            published[i] = store.published.stamps[i];
            // Only what a file's mark does not vouch for is copied out, to be examined.
            if (!usable || marks[i] == 0 || marks[i] != confirmed[i]) seen.paths[i] = paths[i];
        }
    }
    bool current = usable;
    bool examined = false;
    for (int32_t i = 0; i < kFileCount; ++i) {
        // Each file's stamp: as published while its mark stands, else taken now.
        if (seen.paths[i].empty()) {
            seen.stamps[i] = published[i];
            continue;
        }
        ++tReadScope.statusCalls;
        examined = true;
        seen.stamps[i] = ReadConfigFileStamp(seen.paths[i]);
        if (seen.stamps[i].present ? seen.stamps[i] != published[i] : published[i].present) current = false;
    }
    if (current) {
        if (examined) {
            const std::lock_guard<std::mutex> lock(store.publishing);
            if (store.published.snapshot == snapshot)
                for (int32_t i = 0; i < kFileCount; ++i) store.confirmed[i] = marks[i];
        }
        return snapshot;
    }
    // The paths of the files the marks vouched for, for the comparison under the lock.
    {
        const std::lock_guard<std::mutex> lock(store.publishing);
        for (int32_t i = 0; i < kFileCount; ++i)
            if (seen.paths[i].empty() && usable) seen.paths[i] = store.published.paths[i];
    }
    ExclusiveAccessLocker locker(store.lock);
    ReparseIfChanged(seen);
    const std::lock_guard<std::mutex> lock(store.publishing);
    // Examined after the marks and found as published: trusted while the marks stand.
    if (IsAsParsed(seen))
        for (int32_t i = 0; i < kFileCount; ++i) store.confirmed[i] = marks[i];
    return store.published.snapshot;
}

}  // namespace

void ReparseConfigFile() { Look(nullptr, nullptr); }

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

std::string SettingsKey(const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry)
{
    return LowerAscii(SettingKey(keyPath, entry).c_str());
}

const SettingsSnapshot& CurrentSettings(std::shared_ptr<const SettingsSnapshot>& hold)
{
    static const SettingsSnapshot* const empty = new SettingsSnapshot(0, {});
    ThreadReadScope& scope = tReadScope;
    if (scope.depth == 0) {
        hold = Look(nullptr, nullptr);
        return hold != nullptr ? *hold : *empty;
    }
    const Store& store = TheStore();
    const int64_t now = CoarseMicroseconds();
    if (scope.snapshot == nullptr || scope.snapshot->Generation() != store.publishedGeneration.load() ||
        !store.parsed.load() || now - scope.lookedAt >= kScopeTrustMicroseconds) {
        // Taken before the look: the scope never keeps a snapshot longer than a second from what was seen.
        scope.lookedAt = now;
        scope.snapshot = Look(&scope.besidePath, &scope.besideMark);
    }
    return scope.snapshot != nullptr ? *scope.snapshot : *empty;
}

const SettingsSnapshot::Answer* FindSetting(const std::string& key, std::shared_ptr<const SettingsSnapshot>& hold)
{
    const SettingsSnapshot& snapshot = CurrentSettings(hold);
    return snapshot.Find(key);
}

uint64_t MarkBesideSettings(const std::string& path)
{
    const ThreadReadScope& scope = tReadScope;
    if (scope.depth > 0 && !path.empty()) {
        std::shared_ptr<const SettingsSnapshot> hold;
        CurrentSettings(hold);
        if (scope.besidePath == path) return scope.besideMark;
    }
    Store& store = TheStore();
    {
        const std::lock_guard<std::mutex> lock(store.publishing);
        if (store.beside != path) store.beside = path;
        store.published.paths[kFileCount] = path;
    }
    return FileChangeWatch::Mark(path);
}

bool GetRegString(int32_t, const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry, AutoUString<UTF8>& value,
                  bool* fromClientFile)
{
    value = AutoUString<UTF8>();
    try {
        std::shared_ptr<const SettingsSnapshot> hold;
        const SettingsSnapshot::Answer* answer = FindSetting(SettingsKey(keyPath, entry), hold);
        if (answer == nullptr) return false;
        value = Text(answer->value.c_str());
        if (fromClientFile != nullptr) *fromClientFile = answer->fromClientFile;
        return true;
    } catch (...) {
        value = AutoUString<UTF8>();
        return false;
    }
}

SettingsReadScope::SettingsReadScope() { ++tReadScope.depth; }

SettingsReadScope::~SettingsReadScope()
{
    if (--tReadScope.depth == 0) tReadScope.snapshot.reset();
}

bool InSettingsReadScope() { return tReadScope.depth > 0; }

uint64_t SettingsLooksOnThisThread() { return tReadScope.looks; }

uint64_t SettingsFileStatusCallsOnThisThread() { return tReadScope.statusCalls; }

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
        Publish(true);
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
            if (dump_config_file(d, store.files[kRelayFile].path))
                Publish(true);
            else
                InvalidateRelayFile();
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
