#include "settings/ProtectedSecrets.h"

#include <atomic>

#include "settings/ClientObfSettingMapping.h"
#include "text/MakeUString.h"
#include "text/UStringRefIgnoringCase.h"

namespace {

std::atomic<ProtectedSecretsHooks*> g_hooks{nullptr};

const uint8_t* FindLast(const UStringRef<UTF8>& text, uint8_t byte)
{
    for (const uint8_t* p = text.end(); p != text.begin();) {
        if (*--p == byte) return p;
    }
    return nullptr;
}

}  // namespace

ProtectedSecretsHooks* SetProtectedSecretsHooks(ProtectedSecretsHooks* hooks) { return g_hooks.exchange(hooks); }

bool StoreProtectedSetting(const UStringRef<UTF8>& keyName, const UStringRef<UTF8>& value)
{
    ProtectedSecretsHooks* const hooks = g_hooks.load();
    if (hooks == nullptr) return false;
    try {
        const AutoUString<UTF8> obfuscated = hooks->Obfuscate(value);
        return hooks->UpdatePasswordFile(cLocalClientPasswordFile, keyName, obfuscated.Ref());
    } catch (...) {
        return false;
    }
}

AutoUString<UTF8> ProtectedSecretsHooks::Unobfuscate(const UStringRef<UTF8>& stored) { return MakeUString(stored); }

AutoUString<UTF8> ProtectedSecretsHooks::RetrievePasswordFromFile(const UStringRef<UTF8>&) { return AutoUString<UTF8>(); }

bool StoreProtectedPassword(ConfigObfuscatorFile file, const UStringRef<UTF8>& keyName, const UStringRef<UTF8>& clear)
{
    ProtectedSecretsHooks* const hooks = g_hooks.load();
    if (hooks == nullptr) return false;
    try {
        const AutoUString<UTF8> obfuscated = hooks->Obfuscate(clear);
        return hooks->UpdatePasswordFile(file, keyName, obfuscated.Ref());
    } catch (...) {
        return false;
    }
}

AutoUString<UTF8> RetrieveProtectedPassword(const UStringRef<UTF8>& keyName)
{
    ProtectedSecretsHooks* const hooks = g_hooks.load();
    if (hooks == nullptr) return AutoUString<UTF8>();
    return hooks->RetrievePasswordFromFile(keyName);
}

AutoUString<UTF8> UnobfuscateProtected(const UStringRef<UTF8>& stored)
{
    ProtectedSecretsHooks* const hooks = g_hooks.load();
    if (hooks == nullptr) return MakeUString(stored);
    return hooks->Unobfuscate(stored);
}

AutoUString<UTF8> ProtectedSettingName(const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry)
{
    const ClientObfSettingMapping& table = ClientObfSettingMapping::The();
    if (table.DoesRequireObfuscation(entry)) return MakeUString(entry);

    if (keyPath.SizeInUnits() != 0 && EqualIgnoringCase(entry, U8("value"))) {
        const uint8_t* slash = FindLast(keyPath, '\\');
        const UStringRef<UTF8> last(slash != nullptr ? slash + 1 : keyPath.begin(), keyPath.end());
        if (table.DoesRequireObfuscation(last)) return MakeUString(last);
    }

    const UStringRef<UTF8> root = U8("Software\\Tavrix\\");
    if (keyPath.SizeInUnits() > root.SizeInUnits() &&
        UStringRef<UTF8>(keyPath.begin(), keyPath.begin() + root.SizeInUnits()) == root) {
        const UStringRef<UTF8> rest(keyPath.begin() + root.SizeInUnits(), keyPath.end());
        const uint8_t* slash = FindLast(rest, '\\');
        if (slash == nullptr || FindLast(UStringRef<UTF8>(rest.begin(), slash), '\\') == nullptr) {
            AutoUString<UTF8> name = MakeUString(U8("_"));
            name += slash != nullptr ? UStringRef<UTF8>(rest.begin(), slash) : rest;
            name += U8("_");
            if (slash != nullptr) name += UStringRef<UTF8>(slash + 1, rest.end());
            name += U8("_");
            name += entry;
            if (table.DoesRequireObfuscation(name.Ref())) return name;
        }
    }
    return AutoUString<UTF8>();
}
