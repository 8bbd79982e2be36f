#include "settings/SubsectionStore.h"

#include "settings/RegistrySimulator.h"
#include "text/MakeUString.h"

SubsectionStore::~SubsectionStore() = default;

AutoUString<UTF8> SubsectionStore::GetStringWithDefault(const UStringRef<UTF8>& name,
                                                        const UStringRef<UTF8>& defaultValue) const
{
    bool found = false;
    AutoUString<UTF8> value = GetString(name, found);
    return found ? std::move(value) : MakeUString(defaultValue);
}

uint32_t SubsectionStore::GetUInt32WithDefault(const UStringRef<UTF8>& name, uint32_t defaultValue) const
{
    bool found = false;
    const uint32_t value = GetUInt32(name, found);
    return found ? value : defaultValue;
}

uint32_t SubsectionStore::GetUInt32WithMinMaxDefault(const UStringRef<UTF8>& name, uint32_t min, uint32_t max,
                                                     uint32_t defaultValue) const
{
    bool found = false;
    const uint32_t value = GetUInt32(name, found);
    return found && min <= value && value <= max ? value : defaultValue;
}

uint64_t SubsectionStore::GetUInt64WithDefault(const UStringRef<UTF8>& name, uint64_t defaultValue,
                                               int32_t flags) const
{
    bool found = false;
    const uint64_t value = GetUInt64(name, found, flags);
    return found ? value : defaultValue;
}

uint64_t SubsectionStore::GetUInt64WithMinMaxDefault(const UStringRef<UTF8>& name, uint64_t min, uint64_t max,
                                                     uint64_t defaultValue, int32_t flags) const
{
    bool found = false;
    const uint64_t value = GetUInt64(name, found, flags);
    return found && min <= value && value <= max ? value : defaultValue;
}

int64_t SubsectionStore::GetInt64WithDefault(const UStringRef<UTF8>& name, int64_t defaultValue, int32_t flags) const
{
    bool found = false;
    const int64_t value = GetInt64(name, found, flags);
    return found ? value : defaultValue;
}

int64_t SubsectionStore::GetInt64WithMinMaxDefault(const UStringRef<UTF8>& name, int64_t min, int64_t max,
                                                   int64_t defaultValue, int32_t flags) const
{
    bool found = false;
    const int64_t value = GetInt64(name, found, flags);
    return found && min <= value && value <= max ? value : defaultValue;
}

bool SubsectionStore::GetBoolWithDefault(const UStringRef<UTF8>& name, bool defaultValue) const
{
    bool found = false;
    const bool value = GetBool(name, found);
    return found ? value : defaultValue;
}

::FileLocation SubsectionStore::GetFileLocationWithDefault(const UStringRef<UTF8>& name,
                                                         const ::FileLocation& defaultLocation, bool writeDefault)
{
    bool found = false;
    ::FileLocation value = GetFileLocation(name, found);
    if (found) return value;
    if (!defaultLocation.IsEmpty() && writeDefault) SetFileLocation(name, defaultLocation);
    return defaultLocation;
}

namespace UnixPlatform {

UnixKIVSubsectionStore::UnixKIVSubsectionStore(int32_t k, const UStringRef<UTF8>& path) : kind(k), keyPath(path) {}

AutoUString<UTF8> UnixKIVSubsectionStore::GetString(const UStringRef<UTF8>& name, bool& found, int32_t* flags) const
{
    AutoUString<UTF8> value;
    bool fromClient = false;
    found = GetRegString(kind, keyPath, name, value, flags != nullptr ? &fromClient : nullptr);
    if (found && flags != nullptr) *flags = fromClient ? 1 : 0;
    return value;
}

bool UnixKIVSubsectionStore::SetString(const UStringRef<UTF8>& name, const UStringRef<UTF8>& value)
{
    return SetStringValueOnly(name, value);
}

bool UnixKIVSubsectionStore::SetStringValueOnly(const UStringRef<UTF8>& name, const UStringRef<UTF8>& value)
{
    return SetRegString(kind, keyPath, name, value);
}

uint32_t UnixKIVSubsectionStore::GetUInt32(const UStringRef<UTF8>& name, bool& found) const
{
    uint32_t value = 0;
    found = GetRegUint32(kind, keyPath, name, value);
    return found ? value : 0;
}

bool UnixKIVSubsectionStore::SetUInt32(const UStringRef<UTF8>& name, uint32_t value)
{
    return SetRegUint32(kind, keyPath, name, value);
}

uint64_t UnixKIVSubsectionStore::GetUInt64(const UStringRef<UTF8>& name, bool& found, int32_t) const
{
    uint64_t value = 0;
    found = GetRegUint64(kind, keyPath, name, value);
    return found ? value : 0;
}

bool UnixKIVSubsectionStore::SetUInt64(const UStringRef<UTF8>& name, uint64_t value)
{
    return SetRegUint64(kind, keyPath, name, value);
}

int64_t UnixKIVSubsectionStore::GetInt64(const UStringRef<UTF8>& name, bool& found, int32_t flags) const
{
    int64_t value = 0;
    found = GetRegInt64(kind, keyPath, name, value);
    if (found) return value;
    if ((flags & cSubsectionUnsignedAsSigned) != 0) {
        uint64_t unsignedValue = 0;
        found = GetRegUint64(kind, keyPath, name, unsignedValue);
        if (found) return static_cast<int64_t>(unsignedValue);
    }
    return 0;
}

bool UnixKIVSubsectionStore::SetInt64(const UStringRef<UTF8>& name, int64_t value)
{
    return SetRegInt64(kind, keyPath, name, value);
}

bool UnixKIVSubsectionStore::GetBool(const UStringRef<UTF8>& name, bool& found) const
{
    uint32_t value = 0;
    found = GetRegUint32(kind, keyPath, name, value);
    return found && value != 0;
}

bool UnixKIVSubsectionStore::SetBool(const UStringRef<UTF8>& name, bool value)
{
    return SetRegUint32(kind, keyPath, name, value ? 1 : 0);
}

::FileLocation UnixKIVSubsectionStore::GetFileLocation(const UStringRef<UTF8>& name, bool& found) const
{
    AutoUString<UTF8> text;
    found = GetRegString(kind, keyPath, name, text);
    return found ? ::FileLocation(text.Ref()) : ::FileLocation();
}

bool UnixKIVSubsectionStore::SetFileLocation(const UStringRef<UTF8>& name, const ::FileLocation& location)
{
    return SetRegString(kind, keyPath, name, location.PathRef());
}

bool UnixKIVSubsectionStore::Flush(const UStringRef<UTF8>&) { return Flush(); }

bool UnixKIVSubsectionStore::Flush() { return true; }

bool UnixKIVSubsectionStore::ResetDates() { return true; }

SubsectionStore& KIVGlobalOptionStore()
{
    static UnixKIVSubsectionStore store(0, U8("Software\\Tavrix\\TrennavarClient\\GlobalOptions"));
    return store;
}

SubsectionStore& KIVServerClientRegister()
{
    static UnixKIVSubsectionStore store(0, U8("Software\\Tavrix\\TrennavarClient\\ClientRegister"));
    return store;
}

SubsectionStore& GatherServiceSettingStore()
{
    static UnixKIVSubsectionStore store(0, U8("Software\\Tavrix\\Trennavar Server\\GatherService"));
    return store;
}

SubsectionStore& PropServerSettingStore()
{
    static UnixKIVSubsectionStore store(0, U8("Software\\Tavrix\\Trennavar Server\\PropServer"));
    return store;
}

}  // namespace UnixPlatform
