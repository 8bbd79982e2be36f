#include "settings/UnixSettingStore.h"

#include <vector>

#include "settings/ClientObfSettingMapping.h"
#include "settings/ProtectedSecrets.h"
#include "settings/RegistrySimulator.h"
#include "text/MakeUString.h"

namespace UnixPlatform {

UnixSettingStore::UnixSettingStore(int32_t k, const UStringRef<UTF8>& r) : kind(k), root(r) {}

UnixSetting UnixSettingStore::MakeSetting(const Text& section, const Text& name) const
{
    AutoUString<UTF8> path = MakeUString(root.Ref());
    path += U8("\\");
    path += section;
    return UnixSetting(kind, path.Ref(), name);
}

UnixSettingIterator UnixSettingStore::IteratorForAllSettings() { return UnixSettingIterator(kind, root); }

UnixSettingIterator UnixSettingStore::IteratorForSection(const Text& section)
{
    return UnixSettingIterator(kind, root, section);
}

UnixSettingIterator UnixSettingStore::IteratorForSingleItem(const Text& section, const Text& name)
{
    return UnixSettingIterator(kind, root, section, name);
}

bool UnixSettingStore::Set(const Text& section, const Text& name, const Text& value, Instant date, bool* older)
{
    // A secret's value is handed to the password file by the store's write of "value", after the date check.
    UnixSetting setting = MakeSetting(section, name);
    return setting.SetValue(value, date, older);
}

bool UnixSettingStore::SetValueOnly(const Text& section, const Text& name, const Text& value)
{
    return MakeSetting(section, name).SetValueOnly(value);
}

bool UnixSettingStore::SetDateOnly(const Text& section, const Text& name, Instant date)
{
    return MakeSetting(section, name).SetDateOnly(date);
}

bool UnixSettingStore::Clear(const Text& section, const Text& name, Instant date, bool* older)
{
    UnixSetting setting = MakeSetting(section, name);
    const AutoUString<UTF8> secret = ProtectedSettingName(setting.KeyPath(), RegImpSetting::cValueString);
    if (secret.SizeInUnits() != 0) {
        if (setting.HasDate() && date < setting.Date()) {
            if (older != nullptr) *older = true;
            return true;
        }
        if (!StoreProtectedSetting(ClientObfSettingMapping::The().GetObfKeyName(secret.Ref()), U8(""))) return false;
    }
    return setting.Delete(date, older);
}

bool UnixSettingStore::Flush(const Text&, const Text&) { return true; }

bool UnixSettingStore::Flush(const Text&) { return true; }

bool UnixSettingStore::Flush() { return true; }

bool UnixSettingStore::ResetDates()
{
    RegStringBulkDeleter bulk;
    bool all = true;
    for (UnixSettingIterator it = IteratorForAllSettings(); !it.AtEnd(); ++it) {
        if (!it.Setting().ResetDate(bulk)) all = false;
    }
    return all;
}

bool UnixSettingStore::ResetDates(const Text& section)
{
    bool all = true;
    for (UnixSettingIterator it = IteratorForSection(section); !it.AtEnd(); ++it) {
        if (!it.Setting().ResetDate()) all = false;
    }
    return all;
}

bool UnixSettingStore::RemoveSettings()
{
    std::vector<UnixSetting> settings;
    for (UnixSettingIterator it = IteratorForAllSettings(); !it.AtEnd(); ++it) settings.push_back(it.Setting());
    bool all = true;
    for (UnixSetting& setting : settings) {
        if (!setting.Remove()) all = false;
    }
    return all;
}

bool UnixSettingStore::RemoveCollected(const Text& section, const Text* prefix)
{
    RegStringBulkDeleter bulk;
    std::vector<UnixSetting> settings;
    for (UnixSettingIterator it = IteratorForSection(section); !it.AtEnd(); ++it) {
        const Text name = it.Name();
        if (prefix != nullptr && (name.SizeInUnits() < prefix->SizeInUnits() ||
                                  Text(name.begin(), name.begin() + prefix->SizeInUnits()) != *prefix)) {
            continue;
        }
        settings.push_back(it.Setting());
    }
    bool all = true;
    for (UnixSetting& setting : settings) {
        if (!setting.Remove(bulk)) all = false;
    }
    return all;
}

bool UnixSettingStore::RemoveSettings(const Text& section) { return RemoveCollected(section, nullptr); }

bool UnixSettingStore::RemoveSettingsWithPrefix(const Text& section, const Text& prefix)
{
    return RemoveCollected(section, &prefix);
}

bool UnixSettingStore::RemoveSetting(const Text& section, const Text& name)
{
    UnixSettingIterator it = IteratorForSingleItem(section, name);
    if (it.AtEnd()) return true;
    return it.Setting().Remove();
}

SettingStore<UnixSettingIterator>& KIVSettingStore()
{
    static UnixSettingStore store(0, U8("Software\\Tavrix\\TrennavarClient\\Settings"));
    return store;
}

SettingStore<UnixSettingIterator>& KIVSitesStore()
{
    static UnixSettingStore store(0, U8("Software\\Tavrix\\TrennavarClient\\Settings\\Sites"));
    return store;
}

}  // namespace UnixPlatform
