#pragma once

// SubsectionStore: the typed view of one group of settings, asked for strings, numbers, booleans and locations
// by name, with defaults and ranges applied by the non-virtual functions. UnixPlatform::UnixKIVSubsectionStore
// keeps each setting as one entry of one key path of the settings store; KIVSubsectionSettings
// (settings/KIVSubsectionSettings.h) keeps them as dated settings.

#include <cstdint>

#include "platform/FileLocation.h"
#include "text/AutoUString.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"

// Flags of the 64-bit getters: accept a value stored as an unsigned numeral above the signed range and take its
// 64 bits as signed.
constexpr int32_t cSubsectionUnsignedAsSigned = 2;

class SubsectionStore {
public:
    virtual ~SubsectionStore();

    // The text, empty when not found; *flags (when asked for and found) 1 when the value came from the local
    // client's settings file, else 0.
    virtual AutoUString<UTF8> GetString(const UStringRef<UTF8>& name, bool& found, int32_t* flags = nullptr) const = 0;
    // The value and, in a dated store, the current time as its effective date.
    virtual bool SetString(const UStringRef<UTF8>& name, const UStringRef<UTF8>& value) = 0;
    virtual bool SetStringValueOnly(const UStringRef<UTF8>& name, const UStringRef<UTF8>& value) = 0;
    virtual uint32_t GetUInt32(const UStringRef<UTF8>& name, bool& found) const = 0;
    virtual bool SetUInt32(const UStringRef<UTF8>& name, uint32_t value) = 0;
    virtual uint64_t GetUInt64(const UStringRef<UTF8>& name, bool& found, int32_t flags) const = 0;
    virtual bool SetUInt64(const UStringRef<UTF8>& name, uint64_t value) = 0;
    virtual int64_t GetInt64(const UStringRef<UTF8>& name, bool& found, int32_t flags) const = 0;
    virtual bool SetInt64(const UStringRef<UTF8>& name, int64_t value) = 0;
    virtual bool GetBool(const UStringRef<UTF8>& name, bool& found) const = 0;
    virtual bool SetBool(const UStringRef<UTF8>& name, bool value) = 0;
    virtual ::FileLocation GetFileLocation(const UStringRef<UTF8>& name, bool& found) const = 0;
    virtual bool SetFileLocation(const UStringRef<UTF8>& name, const ::FileLocation& location) = 0;
    virtual bool Flush(const UStringRef<UTF8>& name) = 0;
    virtual bool Flush() = 0;
    virtual bool ResetDates() = 0;

    // A value outside min..max gives the default in the result only: nothing is written back.
    AutoUString<UTF8> GetStringWithDefault(const UStringRef<UTF8>& name, const UStringRef<UTF8>& defaultValue) const;
    uint32_t GetUInt32WithDefault(const UStringRef<UTF8>& name, uint32_t defaultValue) const;
    uint32_t GetUInt32WithMinMaxDefault(const UStringRef<UTF8>& name, uint32_t min, uint32_t max,
                                        uint32_t defaultValue) const;
    uint64_t GetUInt64WithDefault(const UStringRef<UTF8>& name, uint64_t defaultValue, int32_t flags = 0) const;
    uint64_t GetUInt64WithMinMaxDefault(const UStringRef<UTF8>& name, uint64_t min, uint64_t max,
                                        uint64_t defaultValue, int32_t flags = 0) const;
    int64_t GetInt64WithDefault(const UStringRef<UTF8>& name, int64_t defaultValue, int32_t flags = 0) const;
    int64_t GetInt64WithMinMaxDefault(const UStringRef<UTF8>& name, int64_t min, int64_t max, int64_t defaultValue,
                                      int32_t flags = 0) const;
    bool GetBoolWithDefault(const UStringRef<UTF8>& name, bool defaultValue) const;
    // Not found: when the default is not empty and writeDefault is set, the default is stored first (its
    // result ignored); then the default.
    ::FileLocation GetFileLocationWithDefault(const UStringRef<UTF8>& name, const ::FileLocation& defaultLocation,
                                            bool writeDefault);
};

namespace UnixPlatform {

// One entry per setting in the key path; every write goes to the relay's own settings file.
class UnixKIVSubsectionStore : public SubsectionStore {
public:
    UnixKIVSubsectionStore(int32_t kind, const UStringRef<UTF8>& keyPath);

    AutoUString<UTF8> GetString(const UStringRef<UTF8>& name, bool& found, int32_t* flags = nullptr) const override;
    bool SetString(const UStringRef<UTF8>& name, const UStringRef<UTF8>& value) override;
    bool SetStringValueOnly(const UStringRef<UTF8>& name, const UStringRef<UTF8>& value) override;
    uint32_t GetUInt32(const UStringRef<UTF8>& name, bool& found) const override;
    bool SetUInt32(const UStringRef<UTF8>& name, uint32_t value) override;
    uint64_t GetUInt64(const UStringRef<UTF8>& name, bool& found, int32_t flags) const override;
    bool SetUInt64(const UStringRef<UTF8>& name, uint64_t value) override;
    int64_t GetInt64(const UStringRef<UTF8>& name, bool& found, int32_t flags) const override;
    bool SetInt64(const UStringRef<UTF8>& name, int64_t value) override;
    bool GetBool(const UStringRef<UTF8>& name, bool& found) const override;
    bool SetBool(const UStringRef<UTF8>& name, bool value) override;
    ::FileLocation GetFileLocation(const UStringRef<UTF8>& name, bool& found) const override;
    bool SetFileLocation(const UStringRef<UTF8>& name, const ::FileLocation& location) override;
    bool Flush(const UStringRef<UTF8>& name) override;
    bool Flush() override;
    bool ResetDates() override;

    int32_t kind;
    CopiedUString<UTF8> keyPath;
};

// The process-wide stores, created once on first use from any thread.
SubsectionStore& KIVGlobalOptionStore();       // Software\Tavrix\TrennavarClient\GlobalOptions
SubsectionStore& KIVServerClientRegister();    // Software\Tavrix\TrennavarClient\ClientRegister
SubsectionStore& GatherServiceSettingStore();  // Software\Tavrix\Trennavar Server\GatherService
SubsectionStore& PropServerSettingStore();     // Software\Tavrix\Trennavar Server\PropServer

}  // namespace UnixPlatform
