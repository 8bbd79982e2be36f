#pragma once
// What the relay does with its stored secrets at every start, right after the crypto library is initialised:
// upgrades legacy values of its password file, re-encrypts values made under an earlier host name, drops its
// stale IV-history entries and moves secrets still held in the settings into its password file. Errors end the
// start-up; the settings-store hooks (trust/SettingsSecretHooks.h) must be installed first.

namespace textobfuscator {

// Each secret setting of the table that holds text is stored in the relay's password file under its key and then
// emptied in the settings (kept when the password file cannot be written). A legacy "{obf}" value is upgraded.
void CheckAndObfuscatePasswords();

}  // namespace textobfuscator

// The four steps in order.
void RunStartupSecretMaintenance();
