#include "settings/RegistryImplementation.h"

#include "core/AsciiNumerals.h"
#include "settings/RegistrySimulator.h"
#include "text/MakeUString.h"

namespace {

constexpr int32_t kKind = 0;

ConstData Bytes(const UStringRef<UTF8>& text)
{
    const auto* begin = reinterpret_cast<const unsigned char*>(text.begin());
    return ConstData(begin, begin + text.SizeInUnits());
}

UStringRef<UTF8> View(ConstData digits)
{
    return UStringRef<UTF8>(reinterpret_cast<const uint8_t*>(digits.begin()),
                            reinterpret_cast<const uint8_t*>(digits.end()));
}

bool IsServerStyle(ConfigurationType type) { return type == 0 || type == 1; }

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
    AutoUString<UTF8> keyPath;
    AutoUString<UTF8> entry;
    if (!MakeKeyName(type, app, mod, var, keyPath, entry)) return;
    AutoUString<UTF8> stored;
    if (GetRegString(kKind, keyPath, entry, stored)) value = std::move(stored);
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
    AutoUString<UTF8> keyPath;
    AutoUString<UTF8> entry;
    if (!MakeKeyName(type, app, mod, var, keyPath, entry)) return;
    if (IsServerStyle(type)) {
        uint32_t stored = 0;
        if (GetRegUint32(kKind, keyPath, entry, stored)) value = stored;
        return;
    }
    AutoUString<UTF8> text;
    ReadString(type, app, mod, var, text);
    if (text.SizeInUnits() != 0) TryReadAsciiDecimalNumeral(Bytes(text), value);
}

void RegistryImplementation::ReadInteger64(ConfigurationType type, const UStringRef<UTF8>& app,
                                           const UStringRef<UTF8>& mod, const UStringRef<UTF8>& var,
                                           uint64_t& value)
{
    AutoUString<UTF8> keyPath;
    AutoUString<UTF8> entry;
    if (!MakeKeyName(type, app, mod, var, keyPath, entry)) return;
    if (IsServerStyle(type)) {
        uint64_t stored = 0;
        if (GetRegUint64(kKind, keyPath, entry, stored)) value = stored;
        return;
    }
    AutoUString<UTF8> text;
    ReadString(type, app, mod, var, text);
    if (text.SizeInUnits() != 0) TryReadAsciiDecimalNumeral(Bytes(text), value);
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
    AutoUString<UTF8> keyPath;
    AutoUString<UTF8> entry;
    if (!MakeKeyName(type, app, mod, var, keyPath, entry)) return false;
    return RegKeyClientExists(keyPath, entry);
}

bool RegistryImplementation::ExistsComponentString(ConfigurationType type, const UStringRef<UTF8>& app,
                                                   const UStringRef<UTF8>& mod, const UStringRef<UTF8>& var,
                                                   AutoUString<UTF8>& value)
{
    AutoUString<UTF8> keyPath;
    AutoUString<UTF8> entry;
    if (!MakeKeyName(type, app, mod, var, keyPath, entry)) return false;
    return RegKeyForComponentExists(keyPath, entry, value);
}
