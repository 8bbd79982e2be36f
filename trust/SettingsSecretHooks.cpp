#include "trust/SettingsSecretHooks.h"

#include "settings/ProtectedSecrets.h"
#include "text/MakeUString.h"
#include "trust/ConfigObfuscator.h"
#include "trust/TextObfuscator.h"

namespace {

class PasswordFileHooks : public ProtectedSecretsHooks {
public:
    AutoUString<UTF8> Obfuscate(const UStringRef<UTF8>& text) override
    {
        if (text.SizeInUnits() == 0) return AutoUString<UTF8>();
        // A legacy value is upgraded rather than refused.
        if (textobfuscator::GetObfuscationStatus(text) == textobfuscator::cLegacyMethod) {
            return textobfuscator::CheckAndUpgradeObfuscation(text);
        }
        return textobfuscator::Obfuscate(text);
    }
    bool UpdatePasswordFile(ConfigObfuscatorFile file, const UStringRef<UTF8>& keyName,
                            const UStringRef<UTF8>& obfuscated) override
    {
        if (obfuscated.SizeInUnits() == 0) return true;
        return configobfuscator::UpdatePasswordFile(file, keyName, obfuscated);
    }
    AutoUString<UTF8> Unobfuscate(const UStringRef<UTF8>& stored) override
    {
        return textobfuscator::Unobfuscate(stored);
    }
    AutoUString<UTF8> RetrievePasswordFromFile(const UStringRef<UTF8>& keyName) override
    {
        return configobfuscator::RetrievePasswordFromFile(keyName, false);
    }
};

}  // namespace

void InstallProtectedSecretsHooks()
{
    static PasswordFileHooks hooks;
    SetProtectedSecretsHooks(&hooks);
}
