#pragma once
// The per-component password files: INI files of the settings format holding one section per secret, named
// after the secret's key, with one entry "value" holding the stored (obfuscated) text. Names compare without
// regard to case. The files known here, in look-up order:
//   the client's    "/var/opt/KIVClient/kivclient.obf"     file value 2
//   KIVServer's     "/var/opt/KIVServer/kivserver.obf"     read only
//   the relay's     "/var/opt/KIVRelay/kivrelay.obf"       file value 0
//   KIVWebUI's      "/var/opt/KIVWebUI/kivwebui.obf"       file value 1
//   KIVAgent's      "/var/opt/KIVAgent/kivagent.obf"       file value 3, never consulted
// (all below KIV_ROOT when it is set). Any other file value is refused.
//
// Look-ups use one cached dictionary per file, loaded on first use (a fresh look-up reads every file anew).
// A write takes the file's lock between processes ("{path}.write"), reloads the file, changes the one entry and
// replaces the file whole (0600 when new, else its mode and owner kept), so that it never writes back what
// another process changed meanwhile. c_lock, a recursive lock, guards the caches and every write.

#include <functional>

#include "settings/ProtectedSecrets.h"
#include "text/AutoUString.h"
#include "text/UStringRef.h"

namespace configobfuscator {

// cRelayPasswordFile (0) and cLocalClientPasswordFile (2) come from the settings store's seam.
constexpr ConfigObfuscatorFile cWebUIPasswordFile = static_cast<ConfigObfuscatorFile>(1);
constexpr ConfigObfuscatorFile cClientPasswordFile = cLocalClientPasswordFile;
constexpr ConfigObfuscatorFile cAgentPasswordFile = static_cast<ConfigObfuscatorFile>(3);

// A stored value to its replacement; empty text means no change.
using Transformation = std::function<AutoUString<UTF8>(const UStringRef<UTF8>&)>;

// The first non-empty stored value of the key in look-up order, as stored; empty text when none holds one.
AutoUString<UTF8> RetrievePasswordFromFile(const UStringRef<UTF8>& key, bool fresh);
// Stores the value under the key and saves the file; true when it was saved.
bool UpdatePasswordFile(ConfigObfuscatorFile file, const UStringRef<UTF8>& key, const UStringRef<UTF8>& value);
// UpdatePasswordFile on the relay's own file.
bool UpdateComponentPasswordFile(const UStringRef<UTF8>& key, const UStringRef<UTF8>& value);
// Passes every stored value of the file through the transformation and stores each non-empty result.
void CheckAndRewritePasswordFile(ConfigObfuscatorFile file, const Transformation& transformation);
// Whether the file of value 0, 1 or 2 exists.
bool ExistsObfuscatorFile(ConfigObfuscatorFile file);
// Whether the client's file, read anew, holds a non-empty value for the key.
bool ExistClientObfuscatedKey(const UStringRef<UTF8>& key);
void PurgeKeySourceHistory();
void FixPermissionsOfSecuritySetup();

// The path of a file value, empty for a refused one.
std::string PasswordFilePath(ConfigObfuscatorFile file);

}  // namespace configobfuscator
