#pragma once

// The seam to the protected-secrets layer (trust/, built above this one): the settings store hands it the
// values of the settings named by ClientObfSettingMapping instead of writing them in clear. trust/ installs the
// real hooks (its text obfuscator and password-file update) when the relay starts; tests install a double.
// Until hooks are installed, every write of such a setting fails: a secret is never stored in clear.
//
// The hooks are called without the settings store's lock held.

#include <cstdint>

#include "text/AutoUString.h"
#include "text/UStringRef.h"

// Selects a password file of the protected-secrets layer.
enum ConfigObfuscatorFile : int32_t {
    cRelayPasswordFile = 0,        // /var/opt/KIVRelay/kivrelay.obf
    cLocalClientPasswordFile = 2,  // /var/opt/KIVClient/kivclient.obf
};

class ProtectedSecretsHooks {
public:
    virtual ~ProtectedSecretsHooks() = default;
    // The obfuscated form in which a password file stores the text (the empty text included).
    virtual AutoUString<UTF8> Obfuscate(const UStringRef<UTF8>& text) = 0;
    // Stores the obfuscated value under the key name in the selected password file; true on success.
    virtual bool UpdatePasswordFile(ConfigObfuscatorFile file, const UStringRef<UTF8>& keyName,
                                    const UStringRef<UTF8>& obfuscated) = 0;
    // The clear text of a stored value; text without a known prefix comes back unchanged.
    virtual AutoUString<UTF8> Unobfuscate(const UStringRef<UTF8>& stored);
    // The first non-empty stored (still obfuscated) value of the key in the password files' look-up order;
    // empty text when none holds one.
    virtual AutoUString<UTF8> RetrievePasswordFromFile(const UStringRef<UTF8>& keyName);
};

// Installs the hooks (null removes them); returns the previous ones. The caller keeps ownership.
ProtectedSecretsHooks* SetProtectedSecretsHooks(ProtectedSecretsHooks* hooks);

// Obfuscates the value and stores it in the local client's password file under keyName. False when no hooks
// are installed or either step fails or throws.
bool StoreProtectedSetting(const UStringRef<UTF8>& keyName, const UStringRef<UTF8>& value);

// Obfuscates the clear text and stores it under keyName in the selected password file. False when no hooks are
// installed or either step fails or throws.
bool StoreProtectedPassword(ConfigObfuscatorFile file, const UStringRef<UTF8>& keyName, const UStringRef<UTF8>& clear);
// The stored value of keyName (RetrievePasswordFromFile); empty text without hooks. Errors reach the caller.
AutoUString<UTF8> RetrieveProtectedPassword(const UStringRef<UTF8>& keyName);
// The clear text of a stored value (Unobfuscate); unchanged without hooks. Errors reach the caller.
AutoUString<UTF8> UnobfuscateProtected(const UStringRef<UTF8>& stored);

// The table name (ClientObfSettingMapping) of the setting that a write of (key path, entry) stores, or an
// empty text when it is not a secret: the entry name itself; for the entry "value", the last component of the
// key path (the dated and client-setting form); for a server-style key "Software\Tavrix\{app}[\{mod}]", the
// client-setting name "_{app}_{mod}_{entry}".
AutoUString<UTF8> ProtectedSettingName(const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry);
