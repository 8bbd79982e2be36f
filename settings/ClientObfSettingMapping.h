#pragma once

// The fixed table of client settings that hold secrets: their values never go to the settings files but, through
// the protected-secrets hooks (settings/ProtectedSecrets.h), to the local client's password file under a key
// name of their own. Names are compared byte by byte, letter case significant.

#include <map>

#include "text/CopiedUString.h"
#include "text/UStringRef.h"

class ClientObfSettingMapping {
public:
    // Built once, on first use from any thread.
    static const ClientObfSettingMapping& The();

    bool DoesRequireObfuscation(const UStringRef<UTF8>& name) const;
    // The key name in the password file; only for names of the table (an empty text otherwise).
    UStringRef<UTF8> GetObfKeyName(const UStringRef<UTF8>& name) const;

private:
    ClientObfSettingMapping();
    std::map<CopiedUString<UTF8>, CopiedUString<UTF8>> m_names;
};
