#pragma once

// UnixSetting: a dated setting (settings/RegImpSetting.h) over the settings store.

#include "settings/RegImpSetting.h"
#include "settings/RegistrySimulator.h"

class UnixSetting : public RegImpSetting {
public:
    UnixSetting() = default;
    UnixSetting(int32_t kind, const UStringRef<UTF8>& path, const UStringRef<UTF8>& name);

    bool ResetDate() override;
    bool Remove() override;
    bool LoadValue() const override;
    bool LoadDate() const override;
    void LoadUncachedValueAndDate() const override;
    bool DeleteValueInternal() override;

    // The same through one bulk deleter, written when it ends.
    virtual bool ResetDate(RegStringBulkDeleter& bulk);
    virtual bool Remove(RegStringBulkDeleter& bulk);
    virtual bool DeleteValueInternal(RegStringBulkDeleter& bulk);

    // Whether the value came from the local client's settings file.
    bool IsInClientConfigFile() const;

private:
    // The section and entry of the undated form of the setting: the key path without its last "\" + name.
    AutoUString<UTF8> UndatedPath() const;

    mutable bool inClientFile = false;
};
