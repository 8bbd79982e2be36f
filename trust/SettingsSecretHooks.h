#pragma once
// The real protected-secrets hooks of the settings store (settings/ProtectedSecrets.h): a secret written to a
// setting is obfuscated ("{aes,1}") and stored in the password file. An empty value hands nothing over: emptying
// a setting must not put an entry in the client's password file that would hide the secret kept elsewhere.

// Installs the hooks for the rest of the process; called once by the relay's start-up before any secret setting
// is written.
void InstallProtectedSecretsHooks();
