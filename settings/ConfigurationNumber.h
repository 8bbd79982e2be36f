#pragma once

// The rule of settings: every read is answered from the one published snapshot of the settings files, which a
// request takes at its first read and keeps for its scope (up to a second), and which is replaced whole when the
// files change on disk (seen within a second, by any path) or at once when written through the store.
//
// The chief header of the settings store: one setting held by an accessor that reads it when constructed and
// writes it when set. A setting is named by a ConfigurationType and (application,
// module, variable); `ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), U8("HTTPServer"),
// U8("PortNumber"), 52311)` reads the entry "value" of the section ending in "\_KIVRelay_HTTPServer_PortNumber".
// Accessors are plain values of one thread; construct a new one for a fresh read.
//
// The rest of the directory, reachable from here:
//   settings/ConfigurationType.h         the key families
//   settings/RegistryImplementation.h    (type, app, mod, var) onto the store: typed reads and writes
//   settings/RegistrySimulator.h         the process-wide store over the INI settings files
//   settings/SettingsSnapshot.h          the published snapshot every read is answered from; read scopes
//   settings/KeptAtGeneration.h          values worked out from settings, kept per snapshot
//   settings/IniParser.h                 the INI reader and writer (also used for the password files)
//   settings/SubsectionStore.h           typed view of one key path; UnixKIVSubsectionStore and its singletons
//   settings/UnixSettingStore.h          dated settings (value + effective date), stores and iterators
//   settings/KIVSubsectionSettings.h     one dated subsection as a SubsectionStore; KIVClientSettingStore
//   settings/SettingValueFunctions.h     client settings by name, with defaults and range repair
//   settings/ClientObfSettingMapping.h   the settings that hold secrets
//   settings/ProtectedSecrets.h          the hooks by which trust/ takes those secrets
//   settings/InstallDirectories.h        install and storage directories read from the settings

#include <cstdint>

#include "core/DebuggableException.h"
#include "settings/ConfigurationType.h"
#include "settings/RegistryImplementation.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"

class ConfigurationNumberWriteError : public DebuggableException {};
class ConfigurationStringWriteError : public DebuggableException {};

class ConfigurationNumber {
public:
    ConfigurationNumber(ConfigurationType type, const UStringRef<UTF8>& app, const UStringRef<UTF8>& mod,
                        const UStringRef<UTF8>& var, uint32_t defaultValue);
    virtual ~ConfigurationNumber();

    void Load();
    // ConfigurationNumberWriteError when the write fails; the value is kept then.
    void Set(uint32_t v);

    ConfigurationType type;
    CopiedUString<UTF8> app;
    CopiedUString<UTF8> mod;
    CopiedUString<UTF8> var;
    uint32_t value;
};

class ConfigurationNumber64 {
public:
    ConfigurationNumber64(ConfigurationType type, const UStringRef<UTF8>& app, const UStringRef<UTF8>& mod,
                          const UStringRef<UTF8>& var, uint64_t defaultValue);
    virtual ~ConfigurationNumber64();

    void Load();
    // ConfigurationNumberWriteError when the write fails.
    void Set(uint64_t v);

    ConfigurationType type;
    CopiedUString<UTF8> app;
    CopiedUString<UTF8> mod;
    CopiedUString<UTF8> var;
    uint64_t value;
};

class ConfigurationString {
public:
    ConfigurationString(ConfigurationType type, const UStringRef<UTF8>& app, const UStringRef<UTF8>& mod,
                        const UStringRef<UTF8>& var, const UStringRef<UTF8>& defaultValue);
    virtual ~ConfigurationString();

    void Load();
    // ConfigurationStringWriteError when the write fails.
    void Set(const UStringRef<UTF8>& text);

    ConfigurationType type;
    CopiedUString<UTF8> app;
    CopiedUString<UTF8> mod;
    CopiedUString<UTF8> var;
    CopiedUString<UTF8> value;
};
