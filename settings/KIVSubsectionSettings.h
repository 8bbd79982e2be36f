#pragma once

// KIVSubsectionSettings: the dated settings of one subsection of a SettingStore as a SubsectionStore. Every
// setter dates its value with the current time (and so loses against a stored date in the future);
// SetStringValueOnly leaves the date. A missing or deleted setting, or one that is not a number of the kind
// asked for, is not found. KIVClientSettingStore ("Client") holds the client settings of the value functions.

#include <cstdint>

#include "core/AsciiNumerals.h"
#include "settings/SettingStore.h"
#include "settings/SubsectionStore.h"
#include "settings/UnixSettingIterator.h"
#include "text/CopiedUString.h"
#include "text/MakeUString.h"

template <class Store>
class KIVSubsectionSettings : public SubsectionStore {
public:
    using Text = UStringRef<UTF8>;

    KIVSubsectionSettings(Store& settingStore, const Text& subsectionName)
        : store(settingStore), subsection(subsectionName)
    {
    }

    AutoUString<UTF8> GetString(const Text& name, bool& found, int32_t* flags = nullptr) const override
    {
        auto item = store.FindItem(subsection, name);
        found = !item.AtEnd() && !item.Setting().Deleted();
        if (!found) return AutoUString<UTF8>();
        if (flags != nullptr) *flags = item.PlatformFlags();
        return MakeUString(item.Setting().Value());
    }
    bool SetString(const Text& name, const Text& value) override
    {
        return store.Set(subsection, name, value, Instant::Now(), nullptr);
    }
    bool SetStringValueOnly(const Text& name, const Text& value) override
    {
        return store.SetValueOnly(subsection, name, value);
    }
    uint32_t GetUInt32(const Text& name, bool& found) const override { return GetNumber<uint32_t>(name, found); }
    bool SetUInt32(const Text& name, uint32_t value) override
    {
        const auto digits = MakeAsciiDecimalNumeral(value);
        return SetString(name, View(digits));
    }
    uint64_t GetUInt64(const Text& name, bool& found, int32_t) const override
    {
        return GetNumber<uint64_t>(name, found);
    }
    bool SetUInt64(const Text& name, uint64_t value) override
    {
        const auto digits = MakeAsciiDecimalNumeral64(value);
        return SetString(name, View(digits));
    }
    int64_t GetInt64(const Text& name, bool& found, int32_t flags) const override
    {
        const int64_t value = GetNumber<int64_t>(name, found);
        if (found || (flags & cSubsectionUnsignedAsSigned) == 0) return value;
        return static_cast<int64_t>(GetNumber<uint64_t>(name, found));
    }
    bool SetInt64(const Text& name, int64_t value) override { return SetUInt64(name, static_cast<uint64_t>(value)); }
    bool GetBool(const Text& name, bool& found) const override
    {
        const uint32_t value = GetUInt32(name, found);
        if (found && value > 1) found = false;
        return found && value == 1;
    }
    bool SetBool(const Text& name, bool value) override { return SetUInt32(name, value ? 1 : 0); }
    ::FileLocation GetFileLocation(const Text& name, bool& found) const override
    {
        const AutoUString<UTF8> text = GetString(name, found);
        return found ? ::FileLocation(text.Ref()) : ::FileLocation();
    }
    bool SetFileLocation(const Text& name, const ::FileLocation& location) override
    {
        return SetString(name, location.PathRef());
    }
    bool Flush(const Text& name) override { return store.Flush(subsection, name); }
    bool Flush() override { return store.Flush(subsection); }
    bool ResetDates() override { return store.ResetDates(subsection); }

    Store& store;
    CopiedUString<UTF8> subsection;

private:
    static Text View(ConstData digits)
    {
        return Text(reinterpret_cast<const uint8_t*>(digits.begin()), reinterpret_cast<const uint8_t*>(digits.end()));
    }

    template <class T>
    T GetNumber(const Text& name, bool& found) const
    {
        const AutoUString<UTF8> text = GetString(name, found);
        T value = 0;
        if (found) {
            const auto* begin = reinterpret_cast<const unsigned char*>(text.begin());
            found = TryReadAsciiDecimalNumeral(ConstData(begin, begin + text.SizeInUnits()), value) ==
                    ReadNumeralResult::success;
        }
        return found ? value : 0;
    }
};

// The process-wide subsections of UnixPlatform::KIVSettingStore, created once on first use from any thread.
SubsectionStore& KIVClientSettingStore();           // "Client"
SubsectionStore& KIVAdministratorsSettingStore();   // "Administrators"
SubsectionStore& KIVAgentInterfacesSettingStore();  // "AgentInterfaces"
SubsectionStore& KIVCustomSiteSettingStore();       // "CustomSites"
SubsectionStore& KIVUserOrMachineSettingStore();    // "UserOrMachine"
