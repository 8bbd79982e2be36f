#include "settings/RegistryImplementation.h"

#include <memory>
#include <string>
#include <unordered_map>

#include "core/AsciiNumerals.h"
#include "settings/RegistrySimulator.h"
#include "settings/SettingsSnapshot.h"
#include "text/MakeUString.h"

namespace {

constexpr int32_t kKind = 0;

// The key path and entry of a setting depend on its name alone: each thread builds them once per name and
// keeps them, so that a read made again and again (a request's settings, read anew at each use) costs a
// lookup by name instead of building the key path.
struct BuiltKey {
    AutoUString<UTF8> keyPath;
    AutoUString<UTF8> entry;
    std::string settingsKey;  // what the settings snapshot files it under
};

constexpr size_t kMaxBuiltKeys = 512;

struct ThreadKeys {
    std::string name;  // reused for every lookup, so that a known name allocates nothing
    std::unordered_map<std::string, BuiltKey> built;
    uint64_t builds = 0;
};

thread_local ThreadKeys tKeys;

void AppendPart(std::string& name, const UStringRef<UTF8>& part)
{
    // The length in front keeps ("a", "b_c") and ("a_b", "c") apart.
    const uint32_t size = static_cast<uint32_t>(part.SizeInUnits());
    name.append(reinterpret_cast<const char*>(&size), sizeof size);
    name.append(reinterpret_cast<const char*>(part.begin()), part.SizeInUnits());
}

// The key of a named setting, null for a type without keys. Valid until this thread's next call.
BuiltKey* KeyFor(ConfigurationType type, const UStringRef<UTF8>& app, const UStringRef<UTF8>& mod,
                       const UStringRef<UTF8>& var)
{
    ThreadKeys& keys = tKeys;
    std::string& name = keys.name;
    name.clear();
    name.push_back(static_cast<char>(static_cast<int32_t>(type)));
    AppendPart(name, app);
    AppendPart(name, mod);
    AppendPart(name, var);
    const auto known = keys.built.find(name);
    if (known != keys.built.end()) return &known->second;
    BuiltKey key;
    if (!RegistryImplementation::MakeKeyName(type, app, mod, var, key.keyPath, key.entry)) return nullptr;
    key.settingsKey = SettingsKey(key.keyPath, key.entry);
    ++keys.builds;
    if (keys.built.size() >= kMaxBuiltKeys) keys.built.clear();
    return &keys.built.emplace(name, std::move(key)).first->second;
}

UStringRef<UTF8> View(ConstData digits)
{
    return UStringRef<UTF8>(reinterpret_cast<const uint8_t*>(digits.begin()),
                            reinterpret_cast<const uint8_t*>(digits.end()));
}

bool IsServerStyle(ConfigurationType type) { return type == 0 || type == 1; }

// The stored text of the setting in the snapshot the thread reads, nullptr when it is not stored. Valid until the
// thread's next settings read, or while hold is kept.
const std::string* StoredText(const BuiltKey& key, std::shared_ptr<const SettingsSnapshot>& hold)
{
    try {
        const SettingsSnapshot::Answer* answer = FindSetting(key.settingsKey, hold);
        return answer != nullptr ? &answer->value : nullptr;
    } catch (...) {
        return nullptr;
    }
}

// The stored text of the setting: true and the text when found.
bool ReadText(const BuiltKey& key, AutoUString<UTF8>& text)
{
    std::shared_ptr<const SettingsSnapshot> hold;
    const std::string* stored = StoredText(key, hold);
    if (stored == nullptr) return false;
    const auto* begin = reinterpret_cast<const uint8_t*>(stored->data());
    text = MakeUString(UStringRef<UTF8>(begin, begin + stored->size()));
    return true;
}

// The stored number of the setting into value when it is a whole decimal numeral of the type, parsed where its
// text lies.
template <class T>
void ReadNumber(const BuiltKey& key, T& value)
{
    std::shared_ptr<const SettingsSnapshot> hold;
    const std::string* text = StoredText(key, hold);
    if (text == nullptr || text->empty()) return;
    const auto* begin = reinterpret_cast<const unsigned char*>(text->data());
    T stored = 0;
    if (TryReadAsciiDecimalNumeral(ConstData(begin, begin + text->size()), stored) == ReadNumeralResult::success)
        value = stored;
}

}  // namespace

bool RegistryImplementation::MakeKeyName(ConfigurationType type, const UStringRef<UTF8>& app,
                                         const UStringRef<UTF8>& mod, const UStringRef<UTF8>& var,
                                         AutoUString<UTF8>& keyPath, AutoUString<UTF8>& entry)
{
    switch (static_cast<int32_t>(type)) {
    case 0:
    case 1: {
        AutoUString<UTF8> path = MakeUString(U8("Software\\Tavrix\\"));
        path += app;
        if (!mod.IsEmpty()) {
            path += U8("\\");
            path += mod;
        }
        keyPath = std::move(path);
        entry = MakeUString(var);
        return true;
    }
    case 2:
    case 3: {
        AutoUString<UTF8> path = MakeUString(U8("Software\\Tavrix\\TrennavarClient\\Settings\\Client\\_"));
        if (type == 3) path += U8("_");
        // Appended piece by piece: the most frequent key of all, and a formatter pass costs more than the read.
        path += app;
        path += U8("_");
        path += mod;
        path += U8("_");
        path += var;
        keyPath = std::move(path);
        entry = MakeUString(U8("value"));
        return true;
    }
    default:
        return false;
    }
}

void RegistryImplementation::ReadString(ConfigurationType type, const UStringRef<UTF8>& app,
                                        const UStringRef<UTF8>& mod, const UStringRef<UTF8>& var,
                                        AutoUString<UTF8>& value)
{
    BuiltKey* key = KeyFor(type, app, mod, var);
    if (key == nullptr) return;
    AutoUString<UTF8> stored;
    if (ReadText(*key, stored)) value = std::move(stored);
}

bool RegistryImplementation::WriteString(ConfigurationType type, const UStringRef<UTF8>& app,
                                         const UStringRef<UTF8>& mod, const UStringRef<UTF8>& var,
                                         const UStringRef<UTF8>& value)
{
    AutoUString<UTF8> keyPath;
    AutoUString<UTF8> entry;
    if (!MakeKeyName(type, app, mod, var, keyPath, entry)) return false;
    return SetRegString(kKind, keyPath, entry, value);
}

void RegistryImplementation::ReadInteger(ConfigurationType type, const UStringRef<UTF8>& app,
                                         const UStringRef<UTF8>& mod, const UStringRef<UTF8>& var, uint32_t& value)
{
    BuiltKey* key = KeyFor(type, app, mod, var);
    if (key == nullptr) return;
    // Both families take the whole text as a decimal numeral of the type (GetRegUint32 for the server style).
    ReadNumber(*key, value);
}

void RegistryImplementation::ReadInteger64(ConfigurationType type, const UStringRef<UTF8>& app,
                                           const UStringRef<UTF8>& mod, const UStringRef<UTF8>& var,
                                           uint64_t& value)
{
    BuiltKey* key = KeyFor(type, app, mod, var);
    if (key == nullptr) return;
    // Both families take the whole text as a decimal numeral of the type (GetRegUint64 for the server style).
    ReadNumber(*key, value);
}

bool RegistryImplementation::WriteInteger(ConfigurationType type, const UStringRef<UTF8>& app,
                                          const UStringRef<UTF8>& mod, const UStringRef<UTF8>& var, uint32_t value)
{
    AutoUString<UTF8> keyPath;
    AutoUString<UTF8> entry;
    if (!MakeKeyName(type, app, mod, var, keyPath, entry)) return false;
    if (IsServerStyle(type)) return SetRegUint32(kKind, keyPath, entry, value);
    if (type != 2) return false;
    const auto digits = MakeAsciiDecimalNumeral(value);
    return WriteString(type, app, mod, var, View(digits));
}

bool RegistryImplementation::WriteInteger64(ConfigurationType type, const UStringRef<UTF8>& app,
                                            const UStringRef<UTF8>& mod, const UStringRef<UTF8>& var,
                                            uint64_t value)
{
    AutoUString<UTF8> keyPath;
    AutoUString<UTF8> entry;
    if (!MakeKeyName(type, app, mod, var, keyPath, entry)) return false;
    if (IsServerStyle(type)) return SetRegUint64(kKind, keyPath, entry, value);
    if (type != 2) return false;
    const auto digits = MakeAsciiDecimalNumeral64(value);
    return WriteString(type, app, mod, var, View(digits));
}

void RegistryImplementation::ReadFileLocation(ConfigurationType type, const UStringRef<UTF8>& app,
                                              const UStringRef<UTF8>& mod, const UStringRef<UTF8>& var,
                                              UnixPlatform::FileLocation& location)
{
    try {
        AutoUString<UTF8> text;
        ReadString(type, app, mod, var, text);
        location = UnixPlatform::FileLocation(text.Ref());
    } catch (...) {
    }
}

bool RegistryImplementation::WriteFileLocation(ConfigurationType type, const UStringRef<UTF8>& app,
                                               const UStringRef<UTF8>& mod, const UStringRef<UTF8>& var,
                                               const UnixPlatform::FileLocation& location)
{
    return WriteString(type, app, mod, var, location.PathRef());
}

bool RegistryImplementation::ExistClientString(ConfigurationType type, const UStringRef<UTF8>& app,
                                               const UStringRef<UTF8>& mod, const UStringRef<UTF8>& var)
{
    const BuiltKey* key = KeyFor(type, app, mod, var);
    return key != nullptr && RegKeyClientExists(key->keyPath, key->entry);
}

bool RegistryImplementation::ExistsComponentString(ConfigurationType type, const UStringRef<UTF8>& app,
                                                   const UStringRef<UTF8>& mod, const UStringRef<UTF8>& var,
                                                   AutoUString<UTF8>& value)
{
    const BuiltKey* key = KeyFor(type, app, mod, var);
    return key != nullptr && RegKeyForComponentExists(key->keyPath, key->entry, value);
}

uint64_t RegistryImplementation::KeysBuiltOnThisThread() { return tKeys.builds; }
