#pragma once
// The stored forms of secrets: clear text, "{aes,1}" followed by the system-derived encryption of the secret
// (trust/SystemDerivedKey.h), or the legacy "{obf}" followed by the plain base64 of the secret, which is only
// read and upgraded, never made by Obfuscate. Prefixes are exact and case-sensitive. A function from a stored
// value to its replacement returns empty text to mean "no change".

#include <cstdint>

#include "text/AutoUString.h"
#include "text/ExceptionPL.h"
#include "text/UStringRef.h"

namespace textobfuscator {

// "{aes,1}" and "{obf}".
UStringRef<UTF8> systemEncryptionPrefixVersion1();
UStringRef<UTF8> cPrefix();

struct ObfuscationMethod {
    bool (*recognise)(const UStringRef<UTF8>& text);
    AutoUString<UTF8> (*obfuscate)(const UStringRef<UTF8>& text);
    AutoUString<UTF8> (*unobfuscate)(const UStringRef<UTF8>& text);
};

// Current method first, legacy second; fixed at static initialisation.
extern const ObfuscationMethod PlatformObfuscationMethods[2];

enum ObfuscationStatus : int32_t { cNotObfuscated = 0, cCurrentMethod = 1, cLegacyMethod = 2 };

// "Impossible to obfuscate legacy obfusctaed password"
class LegacyObfuscationException : public ExceptionPL {
public:
    LegacyObfuscationException();
};

ObfuscationStatus GetObfuscationStatus(const UStringRef<UTF8>& text);
bool IsObfuscated(const UStringRef<UTF8>& text);
// The "{aes,1}" form of clear text; a value already in that form unchanged; LegacyObfuscationException for a
// legacy value.
AutoUString<UTF8> Obfuscate(const UStringRef<UTF8>& text);
// The clear text of a stored value. An "{aes,1}" value that decrypts under no known host name throws
// ExceptionPL "Unable to decrypt {aes,1} encrypted string".
AutoUString<UTF8> Unobfuscate(const UStringRef<UTF8>& text);
// The clear text of a legacy value; any other text unchanged.
AutoUString<UTF8> LegacyUnobfuscate(const UStringRef<UTF8>& text);
// The "{aes,1}" form of a legacy value; empty text for anything else.
AutoUString<UTF8> CheckAndUpgradeObfuscation(const UStringRef<UTF8>& text);
// The "{aes,1}" form under the current host name of a value that decrypts only under an earlier one; empty text
// when it is current or cannot be decrypted at all.
AutoUString<UTF8> CheckAndReencryptPassword(const UStringRef<UTF8>& text);

}  // namespace textobfuscator
