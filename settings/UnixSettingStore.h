#pragma once

// UnixPlatform::UnixSettingStore: the dated settings below a root of the settings store (a setting is the
// section root\subsection\name), and the two process-wide stores. Set and Clear of a setting named by the
// secrets table hand the value to the password file (settings/ProtectedSecrets.h); an older date loses before
// anything is written anywhere, and a failed hand-over writes nothing.

#include <cstdint>

#include "settings/SettingStore.h"
#include "settings/UnixSettingIterator.h"
#include "text/CopiedUString.h"

namespace UnixPlatform {

class UnixSettingStore : public SettingStore<UnixSettingIterator> {
public:
    UnixSettingStore(int32_t kind, const UStringRef<UTF8>& root);

    UnixSettingIterator IteratorForSection(const Text& section) override;
    UnixSettingIterator IteratorForSingleItem(const Text& section, const Text& name) override;
    bool Set(const Text& section, const Text& name, const Text& value, Instant date, bool* older = nullptr) override;
    bool SetValueOnly(const Text& section, const Text& name, const Text& value) override;
    bool SetDateOnly(const Text& section, const Text& name, Instant date) override;
    bool Clear(const Text& section, const Text& name, Instant date, bool* older = nullptr) override;
    bool Flush(const Text& section, const Text& name) override;
    bool Flush(const Text& section) override;
    bool Flush() override;
    bool ResetDates(const Text& section) override;
    bool ResetDates() override;
    bool RemoveSetting(const Text& section, const Text& name) override;
    bool RemoveSettingsWithPrefix(const Text& section, const Text& prefix) override;
    bool RemoveSettings(const Text& section) override;
    bool RemoveSettings() override;
    virtual UnixSettingIterator IteratorForAllSettings();

    int32_t kind;
    CopiedUString<UTF8> root;

private:
    UnixSetting MakeSetting(const Text& section, const Text& name) const;
    bool RemoveCollected(const Text& section, const Text* prefix);
};

// Root "Software\Tavrix\TrennavarClient\Settings".
SettingStore<UnixSettingIterator>& KIVSettingStore();
// Root "Software\Tavrix\TrennavarClient\Settings\Sites".
SettingStore<UnixSettingIterator>& KIVSitesStore();

}  // namespace UnixPlatform
